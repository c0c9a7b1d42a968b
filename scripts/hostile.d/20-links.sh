# shellcheck shell=bash
# Links and other things put where the programs create or re-date files (QMX.TMP,
# SUBBOARD.SQX, ld-mkboard's files), a swap of QMX.TMP while the preview is shown, a very
# long letter, and the owner of what a run as root creates on another user's board.
# letterdrop runs without a terminal: keys come from standard input, its last screen goes
# to standard output.

LINKS_KEYS='\033LETTER.TXT\rYSYSOP\rHi\r'  # criteria left with ESC, the letter, Yes, sender, subject

# links_letterdrop DIR KEYS: letterdrop in DIR on $BOARD, keys from printf KEYS; sets rc
# and SCREEN (its last screen, the rows joined, so that a wrapped line reads whole).
links_letterdrop() {
  # shellcheck disable=SC2059  # the keys are a printf format: \033, \r
  (cd "$1" && printf "$2" | SLBBS=$BOARD timeout 60 "$LETTERDROP" > screen.txt 2>&1)
  rc=$?
  SCREEN=$(tr -d '\n' < "$1/screen.txt")
}

# links_run NAME: a board with a current area index in $WORK/NAME and a run directory
# $RUN beside it holding LETTER.TXT; a snapshot of the board in $WORK/NAME.before.
links_run() {
  new_board "$1" --index || return 1
  RUN=$WORK/$1-run
  mkdir -p "$RUN" && letter "$RUN/LETTER.TXT" "Hello from the letter file"
  snapshot "$BOARD" > "$WORK/$1.before"
}

# links_posted: the text of every letter in $BOARD's MAIL area, into POSTED.
links_posted() { POSTED=$("$CHECKAREA" --board "$BOARD" MAIL --dump | grep '^  | '); }

for kind in link devzero nowhere fifo dir; do
  if case_start "QMX.TMP planted as a $kind is refused, named and left as it is"; then
    links_run "qmx-$kind"
    printf 'root only\n' > "$WORK/qmx-$kind.secret" && chmod 600 "$WORK/qmx-$kind.secret"
    case $kind in
      link) ln -s "$WORK/qmx-$kind.secret" "$RUN/QMX.TMP"; why="is a symbolic link" ;;
      devzero) ln -s /dev/zero "$RUN/QMX.TMP"; why="is a symbolic link" ;;
      nowhere) ln -s "$WORK/qmx-nowhere.made" "$RUN/QMX.TMP"; why="is a symbolic link" ;;
      fifo) mkfifo "$RUN/QMX.TMP"; why="is a FIFO" ;;
      dir) mkdir "$RUN/QMX.TMP"; why="is a directory" ;;
    esac
    planted=$(stat -c %F "$RUN/QMX.TMP")
    links_letterdrop "$RUN" "$LINKS_KEYS"
    if [ "$rc" -ne 5 ]; then
      bad "exit $rc: $SCREEN"
    elif [[ "$SCREEN" != *"Runtime error 5 ($why): creating $RUN/QMX.TMP"* ]]; then
      bad "no report naming it: $SCREEN"
    elif [ "$(stat -c %F "$RUN/QMX.TMP")" != "$planted" ] || [ -e "$WORK/qmx-nowhere.made" ]; then
      bad "what stood at QMX.TMP was changed, or a file made through it"
    elif [ "$(cat "$WORK/qmx-$kind.secret")" != "root only" ]; then
      bad "the linked file was written"
    elif ! unchanged "$BOARD" "$WORK/qmx-$kind.before"; then
      bad "the board changed"
    else
      ok
    fi
  fi
done

if case_start "an earlier QMX.TMP is replaced by one only its owner may read"; then
  links_run qmx-old
  printf 'an earlier letter\r\n' > "$RUN/QMX.TMP" && chmod 666 "$RUN/QMX.TMP"
  ln "$RUN/QMX.TMP" "$WORK/qmx-old.other-name"
  links_letterdrop "$RUN" "$LINKS_KEYS"
  if [ "$rc" -ne 0 ]; then
    bad "exit $rc: $SCREEN"
  elif [ "$(stat -c %a "$RUN/QMX.TMP")" != 600 ] || [ "$(cat "$RUN/QMX.TMP")" != $'Hello from the letter file\r' ]; then
    bad "QMX.TMP is $(stat -c %a "$RUN/QMX.TMP"): $(cat -v "$RUN/QMX.TMP")"
  elif [ "$(cat "$WORK/qmx-old.other-name")" != $'an earlier letter\r' ]; then
    bad "the old file was written through its other name"
  elif ! links_posted || [[ "$POSTED" != *'Hello from the letter file'* ]]; then
    bad "the letter was not posted"
  else
    ok
  fi
fi

if case_start "QMX.TMP swapped for a link while the preview is shown: the letter previewed is posted"; then
  links_run qmx-swap
  printf 'root only\n' > "$WORK/qmx-swap.secret" && chmod 600 "$WORK/qmx-swap.secret"
  mkfifo "$RUN/keys"
  (cd "$RUN" && SLBBS=$BOARD timeout 60 "$LETTERDROP" < keys > screen.txt 2>&1; echo $? > rc) &
  exec {keys}> "$RUN/keys"
  printf '\033LETTER.TXT\r' >&"$keys"
  # The preview follows the writing of QMX.TMP at once; the program then waits for Yes.
  for _ in $(seq 400); do [ -s "$RUN/QMX.TMP" ] && break; sleep 0.05; done
  rm -f "$RUN/QMX.TMP" && ln -s "$WORK/qmx-swap.secret" "$RUN/QMX.TMP"
  printf 'YSYSOP\rHi\r' >&"$keys"
  exec {keys}>&-
  wait
  if [ "$(cat "$RUN/rc")" != 0 ]; then
    bad "exit $(cat "$RUN/rc"): $(tr -d '\n' < "$RUN/screen.txt")"
  elif ! links_posted || [[ "$POSTED" == *'root only'* ]]; then
    bad "the linked file was posted, or MAIL cannot be read"
  elif [[ "$POSTED" != *'Hello from the letter file'* ]]; then
    bad "the letter was not posted"
  elif [ ! -L "$RUN/QMX.TMP" ]; then
    bad "the swapped name was touched"
  else
    ok
  fi
fi

if case_start "a 30 MB letter gives a QMX.TMP of the 999 lines a letter can use"; then
  links_run qmx-long
  yes 'A line of a letter that goes on and on and on.' | head -c 30000000 > "$RUN/LETTER.TXT"
  links_letterdrop "$RUN" '\033LETTER.TXT\r'  # ends at the preview's question
  lines=$(wc -l < "$RUN/QMX.TMP")
  rm -f "$RUN/LETTER.TXT"
  if [ "$rc" -ne 0 ]; then
    bad "exit $rc: $SCREEN"
  elif [ "$lines" -ne 999 ]; then
    bad "QMX.TMP holds $lines lines"
  else
    ok
  fi
fi

if case_start "SUBBOARD.SQX planted as a link takes no date-time through it at the end"; then
  links_run sqx-link
  mv "$BOARD/DATA/SUBBOARD.SQX" "$WORK/sqx-link.target"
  ln -s "$WORK/sqx-link.target" "$BOARD/DATA/SUBBOARD.SQX"
  # Current (later than the list), so it is loaded through the link.
  touch -d '2 days ago' "$BOARD/DATA/SUBBOARD.SL2" && touch -d '1 day ago' "$WORK/sqx-link.target"
  before=$(stat -c %Y "$WORK/sqx-link.target")
  mkfifo "$RUN/keys"
  (cd "$RUN" && SLBBS=$BOARD exec "$LETTERDROP" < keys > screen.txt 2>&1) &
  pid=$!
  exec {keys}> "$RUN/keys"
  # Waiting at the criteria screen: the list is open and the index was loaded and closed.
  for _ in $(seq 400); do
    fds=$(ls -l "/proc/$pid/fd" 2> /dev/null)
    [[ "$fds" == *SUBBOARD.SL2* && "$fds" != *sqx-link.target* ]] && break
    sleep 0.05
  done
  sleep 0.2
  touch "$BOARD/DATA/SUBBOARD.SL2"  # another node changed the list meanwhile
  exec {keys}>&-                    # the input ends: the program leaves the normal way
  wait "$pid"
  rc=$?
  if [ $rc -ne 0 ]; then
    bad "exit $rc"
  elif [ "$(stat -c %Y "$WORK/sqx-link.target")" != "$before" ]; then
    bad "the linked file was re-dated"
  elif [ ! -L "$BOARD/DATA/SUBBOARD.SQX" ]; then
    bad "the link was replaced"
  else
    ok
  fi
fi

if case_start "SUBBOARD.SQX planted as a link to nowhere: rebuilt in memory, nothing made through it"; then
  links_run sqx-nowhere
  rm "$BOARD/DATA/SUBBOARD.SQX" && ln -s "$WORK/sqx-nowhere.made" "$BOARD/DATA/SUBBOARD.SQX"
  "$SEND" -b "$BOARD" -l "$RUN/LETTER.TXT" -f SYSOP -s Hi > /dev/null 2> "$WORK/sqx-nowhere.err"
  rc=$?
  if [ $rc -ne 0 ]; then
    bad "exit $rc: $(cat "$WORK/sqx-nowhere.err")"
  elif [ -e "$WORK/sqx-nowhere.made" ] || [ ! -L "$BOARD/DATA/SUBBOARD.SQX" ]; then
    bad "a file was made through the link, or the link replaced"
  else
    ok
  fi
fi

if case_start "ld-mkboard --force replaces planted links, never writing through them"; then
  new_board mk-force --index
  printf 'keep me\n' > "$WORK/mk-force.victim"
  for f in CONFIG.SL2 DATA/USER.SL2 DATA/SUBBOARD.SQX MSGS/MAIL/MAIL.HDR; do
    rm "$BOARD/$f" && ln -s "$WORK/mk-force.victim" "$BOARD/$f"
  done
  "$MKBOARD" -q --force --index "$BOARD" 2> "$WORK/mk-force.err"
  rc=$?
  links=$(find "$BOARD" -type l | wc -l)
  if [ $rc -ne 0 ]; then
    bad "exit $rc: $(cat "$WORK/mk-force.err")"
  elif ! printf 'keep me\n' | cmp -s - "$WORK/mk-force.victim"; then
    bad "a linked file was written"
  elif [ "$links" -ne 0 ] || ! "$CHECKAREA" --board "$BOARD" MAIL --quiet > /dev/null; then
    bad "$links links left, or the new board does not check"
  else
    ok
  fi
fi

if case_start "ld-mkboard --force refuses a link in place of DATA before writing anything"; then
  new_board mk-dir
  mkdir "$WORK/mk-dir.elsewhere"
  rm -r "$BOARD/DATA" && ln -s "$WORK/mk-dir.elsewhere" "$BOARD/DATA"
  snapshot "$BOARD" > "$WORK/mk-dir.before"
  "$MKBOARD" -q --force "$BOARD" 2> "$WORK/mk-dir.err"
  rc=$?
  if [ $rc -ne 73 ] || ! grep -q "DATA is a symbolic link" "$WORK/mk-dir.err"; then
    bad "exit $rc: $(cat "$WORK/mk-dir.err")"
  elif [ -n "$(ls -A "$WORK/mk-dir.elsewhere")" ] || ! unchanged "$BOARD" "$WORK/mk-dir.before"; then
    bad "something was written"
  else
    ok
  fi
fi

# Only root may give a board to another user; setpriv runs the board user's own run.
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null &&
  case_start "a run as root on another user's board: one warning, and SUBBOARD.SQX stays the board's"; then
  new_board own
  letter "$WORK/own.letter" "Hello from root's crontab"
  chmod 755 "$WORK" && chmod 644 "$WORK/own.letter"
  chown -R 4321:4322 "$BOARD" && chmod 660 "$BOARD/DATA/SUBBOARD.SL2"
  "$SEND" -b "$BOARD" -l "$WORK/own.letter" -f SYSOP -s Hi > /dev/null 2> "$WORK/own.err"
  rc=$?
  warned=$(grep -c "warning: running as root on a board whose files belong to user '4321'" "$WORK/own.err")
  owner=$(stat -c '%u:%g %a' "$BOARD/DATA/SUBBOARD.SQX" 2> /dev/null)
  "$SEND" -q -b "$BOARD" -l "$WORK/own.letter" -f SYSOP -s Hi > /dev/null 2> "$WORK/own-q.err"
  rcq=$?
  # The board's own user next: the index is current and writable, so no "Please wait".
  setpriv --reuid=4321 --regid=4322 --clear-groups \
    "$SEND" -b "$BOARD" -l "$WORK/own.letter" -f SYSOP -s Hi > /dev/null 2> "$WORK/own-user.err"
  rcu=$?
  if [ $rc -ne 0 ] || [ "$warned" -ne 1 ]; then
    bad "exit $rc, $warned warnings: $(cat "$WORK/own.err")"
  elif [ "$owner" != "4321:4322 660" ]; then
    bad "SUBBOARD.SQX is $owner"
  elif [ $rcq -ne 0 ] || [ -s "$WORK/own-q.err" ]; then
    bad "-q: exit $rcq: $(cat "$WORK/own-q.err")"
  elif [ $rcu -ne 0 ] || grep -q "Please wait\|warning" "$WORK/own-user.err"; then
    bad "as the board's user: exit $rcu: $(cat "$WORK/own-user.err")"
  else
    ok
  fi
  chmod 700 "$WORK"
fi
