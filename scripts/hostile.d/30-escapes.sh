# Board text on the terminal: a MAIL directory, a user name and a letter holding terminal
# commands (a window title, a colour, a line end, a tab) reach no output of any program raw;
# each control byte is shown as \xNN. And a board file that cannot be opened is named with
# its own cause.

ESC_TITLE=$(printf '\033]0;title\007')
ESC_RED=$(printf '\033[31m')
ESC_SHOWN='\x1B]0;title\x07\x1B[31m'

# has_controls FILE...: true when a file holds a control byte other than a line end or a
# tab (C0, DEL, or a C1 control in UTF-8).
has_controls() {
  python3 - "$@" <<'EOF'
import re, sys
bad = re.compile(rb'[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]')
sys.exit(0 if any(bad.search(open(p, 'rb').read()) for p in sys.argv[1:]) else 1)
EOF
}

# escape_board NAME: a board whose SUBBOARD.SL2 names a MAIL directory holding the title
# and colour sequences (its files moved there), and whose first user is named "Sys", line
# feed, "op", tab, "X". Sets BOARD and MAILDIR.
escape_board() {
  new_board "$1" || return 1
  MAILDIR=$BOARD/M$ESC_TITLE$ESC_RED
  mkdir "$MAILDIR" && mv "$BOARD"/MSGS/MAIL/MAIL.* "$MAILDIR"/ || return 1
  python3 - "$BOARD" "$MAILDIR" <<'EOF'
import os, sys
board, maildir = (os.fsencode(a) for a in sys.argv[1:])
def patch(path, old, new):
    data = bytearray(open(path, 'rb').read())
    at = data.find(bytes([len(old)]) + old)
    assert at >= 0, (path, old)
    data[at:at + 1 + len(new)] = bytes([len(new)]) + new
    open(path, 'wb').write(data)
patch(board + b'/DATA/SUBBOARD.SL2', board + b'/MSGS/MAIL/', maildir + b'/')
patch(board + b'/DATA/USER.SL2', b'Sysop', b'Sys\nop\tX')
EOF
}

if case_start "escapes: letterdrop-send's summary and warning lines"; then
  escape_board esc-send && letter "$WORK/esc.txt" "Hello"
  "$SEND" -b "$BOARD" -l "$WORK/esc.txt" -f Sysop -s Hi > "$WORK/esc.out" 2> "$WORK/esc.err"
  rc=$?
  if [ $rc -ne 0 ]; then
    bad "exit $rc: $(cat "$WORK/esc.err")"
  elif has_controls "$WORK/esc.out" "$WORK/esc.err"; then
    bad "a control byte reached the output: $(od -c "$WORK/esc.err" | head -5)"
  elif ! grep -qF "notified; MAIL area: $BOARD/M$ESC_SHOWN/" "$WORK/esc.err"; then
    bad "no shown MAIL directory: $(cat "$WORK/esc.err")"
  else
    ok
  fi
fi

if case_start "escapes: a line feed and a tab in a name keep the dry-run list one line a user"; then
  escape_board esc-dry
  "$SEND" -b "$BOARD" --dry-run > "$WORK/dry.out" 2> "$WORK/dry.err"
  rc=$?
  matched=$(sed -n 's/.*: \([0-9]*\) users match;.*/\1/p' "$WORK/dry.err")
  if [ $rc -ne 0 ]; then
    bad "exit $rc: $(cat "$WORK/dry.err")"
  elif [ "$(wc -l < "$WORK/dry.out")" != "$matched" ] || awk -F'\t' 'NF != 3' "$WORK/dry.out" | grep . > /dev/null; then
    bad "the list is not one line of three fields a user ($matched match): $(head -3 "$WORK/dry.out")"
  elif ! grep -qF "$(printf '1\tSys\\x0Aop\\x09X\t')" "$WORK/dry.out"; then
    bad "the name is not shown: $(head -1 "$WORK/dry.out")"
  elif has_controls "$WORK/dry.err"; then
    bad "a control byte reached standard error"
  else
    ok
  fi
fi

if case_start "escapes: the file layer's READ line names the MAIL directory shown"; then
  # A FIFO as MAIL.HDR cannot be read at a position: the READ report, exit 74 (an I/O error).
  escape_board esc-read && rm "$MAILDIR/MAIL.HDR" && mkfifo "$MAILDIR/MAIL.HDR" && letter "$WORK/esc.txt" "Hello"
  "$SEND" -b "$BOARD" -l "$WORK/esc.txt" -f Sysop -s Hi > /dev/null 2> "$WORK/read.err"
  rc=$?
  if [ $rc -ne 74 ]; then
    bad "exit $rc, not 74: $(cat "$WORK/read.err")"
  elif has_controls "$WORK/read.err" || ! grep -qF "READ Error 25 on file $BOARD/M$ESC_SHOWN/MAIL.HDR" "$WORK/read.err"; then
    bad "$(cat -v "$WORK/read.err")"
  else
    ok
  fi
fi

if case_start "escapes: letterdrop's last screen (the READ line, a letter's preview)"; then
  escape_board esc-screen && rm "$MAILDIR/MAIL.HDR" && mkfifo "$MAILDIR/MAIL.HDR"
  mkdir -p "$WORK/esc-run" && printf 'Hello %s red\n' "$ESC_TITLE$ESC_RED" > "$WORK/esc-run/LETTER.TXT"
  # The preview of the letter, left at its question when the keys run out.
  (cd "$WORK/esc-run" && printf '\033LETTER.TXT\r' | SLBBS=$BOARD "$LETTERDROP" > preview.txt 2>&1)
  rc1=$?
  # Yes to it: the MAIL area's open meets the FIFO.
  (cd "$WORK/esc-run" && printf '\033LETTER.TXT\rY\r' | SLBBS=$BOARD "$LETTERDROP" > read.txt 2>&1)
  rc2=$?
  if [ $rc1 -ne 0 ] || [ $rc2 -ne 2 ]; then
    bad "exit $rc1 and $rc2, not 0 and 2"
  elif has_controls "$WORK/esc-run/preview.txt" "$WORK/esc-run/read.txt"; then
    bad "a control byte reached the output: $(cat -v "$WORK/esc-run/preview.txt" "$WORK/esc-run/read.txt")"
  elif ! grep -qF 'Hello \x1B]0;title\x1B[31m red' "$WORK/esc-run/preview.txt"; then
    bad "no shown letter line: $(cat "$WORK/esc-run/preview.txt")"
  # The screen's rows are 80 columns: the READ line wraps.
  elif ! tr -d '\n' < "$WORK/esc-run/read.txt" | grep -F "READ Error 25 on file $BOARD/M$ESC_SHOWN/MAIL.HDR" > /dev/null; then
    bad "no shown READ line: $(cat "$WORK/esc-run/read.txt")"
  else
    ok
  fi
fi

if case_start "escapes: ld-checkarea's lines, --dump and --raw"; then
  escape_board esc-check
  # A letter to the user whose name holds the line feed, with the title in its text.
  printf 'Hi %s\n' "$ESC_TITLE" > "$WORK/esc.txt"
  # (the sender is stored upper-cased, as the interactive run stores it)
  "$SEND" -q -b "$BOARD" -l "$WORK/esc.txt" -f "Sysop$ESC_RED" -s Hi > /dev/null 2>&1
  "$CHECKAREA" --board "$BOARD" MAIL > "$WORK/check.out" 2>&1
  rc1=$?
  "$CHECKAREA" --dump "$MAILDIR" MAIL > "$WORK/dump.out" 2>&1
  rc2=$?
  "$CHECKAREA" --dump --raw "$MAILDIR" MAIL > "$WORK/raw.out" 2>&1
  rc3=$?
  "$CHECKAREA" "$MAILDIR/nothing$ESC_RED" MAIL > "$WORK/none.out" 2>&1
  rc4=$?
  if [ $rc1 -ne 0 ] || [ $rc2 -ne 0 ] || [ $rc3 -ne 0 ] || [ $rc4 -ne 66 ]; then
    bad "exits $rc1 $rc2 $rc3 $rc4, not 0 0 0 66: $(cat "$WORK/check.out")"
  elif has_controls "$WORK/check.out" "$WORK/dump.out" "$WORK/raw.out" "$WORK/none.out"; then
    bad "a control byte reached the output"
  elif ! grep -qF 'From:    SYSOP\x1B[31M' "$WORK/dump.out" || ! grep -qF '| Hi \x1B]0;title\x07' "$WORK/raw.out" ||
    ! grep -qF 'nothing\x1B[31m/MAIL.HDR' "$WORK/none.out"; then
    bad "not shown: $(grep -a 'From\|Hi\|nothing' "$WORK/dump.out" "$WORK/raw.out" "$WORK/none.out" | head -5)"
  else
    ok
  fi
fi

if case_start "escapes: ld-mkboard's messages"; then
  target=$WORK/mk$ESC_TITLE
  "$MKBOARD" "$target" > "$WORK/mk.out" 2>&1
  rc1=$?
  "$MKBOARD" "$target" > "$WORK/mk2.out" 2>&1  # a board is there already
  rc2=$?
  if [ $rc1 -ne 0 ] || [ $rc2 -ne 73 ]; then
    bad "exits $rc1 and $rc2, not 0 and 73"
  elif has_controls "$WORK/mk.out" "$WORK/mk2.out"; then
    bad "a control byte reached the output: $(cat -v "$WORK/mk.out" "$WORK/mk2.out" | head -3)"
  elif ! grep -qF 'Board written to '"$WORK"'/mk\x1B]0;title\x07' "$WORK/mk.out" ||
    ! grep -qF "$WORK"'/mk\x1B]0;title\x07 already holds a board' "$WORK/mk2.out"; then
    bad "not shown: $(head -1 "$WORK/mk.out") / $(head -1 "$WORK/mk2.out")"
  else
    ok
  fi
fi

# A board file that cannot be opened is named with its cause, on the real program: a
# directory, a loop of links, and (for a user who may not open it) access denied, which
# was once "its records are not of the board's layout". Root opens any file: then the
# unreadable file is tried as nobody, where setpriv can do that, and left out otherwise.
as_reader() {
  if [ "$(id -u)" -ne 0 ]; then
    "$@"
  elif command -v setpriv > /dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    return 125
  fi
}
for file in MAIL.MSG MAIL.MBR USER.SL2; do
  if case_start "causes: $file as a directory, a loop of links, unreadable"; then
    new_board "cause-${file%%.*}" --index
    case $file in
      USER.SL2) path=$BOARD/DATA/$file ;;
      *) path=$BOARD/MSGS/MAIL/$file ;;
    esac
    letter "$WORK/cause.txt" "Hello"
    chmod a+r "$WORK/cause.txt" && chmod -R a+rwX "$BOARD" && chmod a+rx "$WORK"
    snapshot "$BOARD" > "$WORK/cause.before"
    failures=""
    for kind in directory loop unreadable; do
      cp -p "$path" "$WORK/cause.keep"
      case $kind in
        directory) rm "$path" && mkdir "$path" && words="is a directory" && want=66 ;;
        loop) rm "$path" && ln -s "$path" "$path" && words="a loop of symbolic links" && want=66 ;;
        unreadable) chmod 000 "$path" && words="access denied" && want=77 ;;
      esac
      as_reader "$SEND" -b "$BOARD" -l "$WORK/cause.txt" -f Sysop -s Hi > /dev/null 2> "$WORK/cause.err"
      rc=$?
      if [ $rc -ne 125 ] && { [ $rc -ne $want ] || ! grep -qF "'$path': $words" "$WORK/cause.err"; }; then
        failures="$failures [$kind: exit $rc: $(cat "$WORK/cause.err")]"
      fi
      rm -rf "$path" && cp -p "$WORK/cause.keep" "$path"
    done
    chmod 700 "$WORK"
    if [ -n "$failures" ]; then
      bad "$failures"
    elif ! unchanged "$BOARD" "$WORK/cause.before"; then
      bad "a board file changed"
    else
      ok
    fi
  fi
done

if case_start "escapes: LETTERDROP_DURABLE holding terminal commands is one shown warning line, both programs"; then
  new_board esc-durable && letter "$WORK/esc-durable.txt" "Hello"
  mkdir -p "$WORK/esc-durable.run" && printf 'Hello\r\n' > "$WORK/esc-durable.run/LETTER.TXT"
  LETTERDROP_DURABLE="on$ESC_TITLE" "$SEND" -b "$BOARD" -l "$WORK/esc-durable.txt" -f Sysop -s Hi \
    > /dev/null 2> "$WORK/esc-durable.err"
  rc=$?
  (cd "$WORK/esc-durable.run" && printf '\033LETTER.TXT\rYSysop\rHello\r' |
    LETTERDROP_DURABLE="on$ESC_TITLE" SLBBS="$BOARD" "$LETTERDROP" > /dev/null 2> "$WORK/esc-durable-ld.err")
  rcld=$?
  want="LETTERDROP_DURABLE is 'on\\x1B]0;title\\x07', not 0/1, no/yes or false/true"
  if [ $rc -ne 0 ] || [ $rcld -ne 0 ]; then
    bad "exit $rc and $rcld: $(cat "$WORK/esc-durable.err" "$WORK/esc-durable-ld.err")"
  elif has_controls "$WORK/esc-durable.err" "$WORK/esc-durable-ld.err"; then
    bad "a control byte reached standard error: $(od -c "$WORK/esc-durable.err" | head -5)"
  elif ! grep -qF "letterdrop-send: warning: $want" "$WORK/esc-durable.err" ||
    ! grep -qF "letterdrop: warning: $want" "$WORK/esc-durable-ld.err" ||
    [ "$(grep -c LETTERDROP_DURABLE "$WORK/esc-durable.err" "$WORK/esc-durable-ld.err" | cut -d: -f2 | sort -u)" != 1 ]; then
    bad "not one shown warning line each: $(cat "$WORK/esc-durable.err" "$WORK/esc-durable-ld.err")"
  else
    ok
  fi
fi
