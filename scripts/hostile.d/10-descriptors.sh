# Closed standard descriptors: a program started with 0, 1 or 2 closed must not open a
# board file as one of them (its lines would be written into CONFIG.SL2, its letter read
# from it). Each closed one is /dev/null from the start.

# the MAIL area's letters and text blocks, from the checker's summary line
mail_summary() { "$CHECKAREA" --quiet --board "$1" MAIL 2>&1 | sed -n 's/^OK: MAIL: \([0-9]* messages, [0-9]* text blocks\).*/\1/p'; }

if case_start "letterdrop-send 2>&- keeps CONFIG.SL2 and posts"; then
  # The letter on standard input: CONFIG.SL2 is the first file the run opens.
  new_board fd-err --users 5 && letter "$WORK/fd-err.txt" "Hello" &&
    snapshot "$BOARD" | grep -Ev '^./MSGS/MAIL/|SUBBOARD.SQX' > "$WORK/fd-err.before"
  "$SEND" --board "$BOARD" -l - -f Sysop -s Hi < "$WORK/fd-err.txt" 2>&-; rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! diff <(snapshot "$BOARD" | grep -Ev '^./MSGS/MAIL/|SUBBOARD.SQX') "$WORK/fd-err.before" > /dev/null; then
    bad "a board file other than MAIL's and the area index changed"
  elif [ "$(mail_summary "$BOARD")" != "5 messages, 5 text blocks" ]; then bad "MAIL: $(mail_summary "$BOARD")"
  else ok; fi
fi

if case_start "letterdrop-send --dry-run with 1 and 2 closed leaves the board as it was"; then
  new_board fd-out --users 5 --index && snapshot "$BOARD" > "$WORK/fd-out.before"
  "$SEND" --board "$BOARD" --dry-run >&- 2>&-; rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! unchanged "$BOARD" "$WORK/fd-out.before"; then bad "the board changed"
  else ok; fi
fi

if case_start "letterdrop-send <&- -l - posts what /dev/null would, not CONFIG.SL2"; then
  # Twin boards: one run with standard input closed, one with it on /dev/null.
  new_board fd-in-null --users 5 --index && "$SEND" --board "$BOARD" -l - -f Sysop -s Hi < /dev/null 2> "$WORK/fd-in-null.err"
  rc_null=$?
  new_board fd-in --users 5 --index && cp "$BOARD/CONFIG.SL2" "$WORK/fd-in.config"
  "$SEND" --board "$BOARD" -l - -f Sysop -s Hi <&- 2> "$WORK/fd-in.err"; rc=$?
  if [ $rc -ne $rc_null ]; then bad "exit $rc, with /dev/null $rc_null"
  elif ! cmp -s "$BOARD/CONFIG.SL2" "$WORK/fd-in.config"; then bad "CONFIG.SL2 changed"
  elif [ "$(mail_summary "$BOARD")" != "$(mail_summary "$WORK/fd-in-null")" ]; then
    bad "MAIL: $(mail_summary "$BOARD"), with /dev/null $(mail_summary "$WORK/fd-in-null")"
  elif text=$("$CHECKAREA" --dump --board "$BOARD" MAIL | grep '^  |' | grep -Ev '^  \| ?$|Letterdrop v'); [ -n "$text" ]; then
    bad "a letter holds text: $(head -1 <<< "$text")"
  else ok; fi
fi

if case_start "letterdrop-send with 0, 1 and 2 closed changes no board file but MAIL's"; then
  new_board fd-all --users 5 --index && letter "$WORK/fd-all.txt" "Hello" &&
    snapshot "$BOARD" | grep -v '^./MSGS/MAIL/' > "$WORK/fd-all.before"
  "$SEND" --board "$BOARD" -l "$WORK/fd-all.txt" -f Sysop -s Hi <&- >&- 2>&-; rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! diff <(snapshot "$BOARD" | grep -v '^./MSGS/MAIL/') "$WORK/fd-all.before" > /dev/null; then bad "a board file other than MAIL's changed"
  elif [ "$(mail_summary "$BOARD")" != "5 messages, 5 text blocks" ]; then bad "MAIL: $(mail_summary "$BOARD")"
  else ok; fi
fi

if case_start "letterdrop >&- 2>&- posts and keeps CONFIG.SL2"; then
  new_board fd-ld --users 5 --index && mkdir -p "$WORK/fd-ld.run" && printf 'Hello\r\n' > "$WORK/fd-ld.run/LETTER.TXT" &&
    cp "$BOARD/CONFIG.SL2" "$WORK/fd-ld.config"
  # ESC leaves the criteria as they are, then the letter file, Yes, the sender, the subject.
  (cd "$WORK/fd-ld.run" && printf '\033LETTER.TXT\rYSysop\rHello\r' | SLBBS="$BOARD" "$LETTERDROP" >&- 2>&-); rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! cmp -s "$BOARD/CONFIG.SL2" "$WORK/fd-ld.config"; then bad "CONFIG.SL2 changed"
  elif [ "$(mail_summary "$BOARD")" != "5 messages, 5 text blocks" ]; then bad "MAIL: $(mail_summary "$BOARD")"
  else ok; fi
fi

if case_start "letterdrop <&- takes no key from a board file and leaves the board as it was"; then
  # Its last screen is the one it shows with no key at all (standard input on /dev/null).
  new_board fd-ld-in --users 5 --index && snapshot "$BOARD" > "$WORK/fd-ld-in.before" && mkdir -p "$WORK/fd-ld-in.run"
  expected=$(cd "$WORK/fd-ld-in.run" && SLBBS="$BOARD" "$LETTERDROP" < /dev/null 2>&1)
  out=$(cd "$WORK/fd-ld-in.run" && SLBBS="$BOARD" "$LETTERDROP" <&- 2>&1); rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! unchanged "$BOARD" "$WORK/fd-ld-in.before"; then bad "the board changed"
  elif [ "$out" != "$expected" ]; then bad "its last screen differs from the one without keys: $(diff <(echo "$out") <(echo "$expected") | head -3)"
  else ok; fi
fi

if case_start "ld-checkarea with 1 and 2 closed reads only"; then
  new_board fd-check --users 5 --messages 5 --index && snapshot "$BOARD" > "$WORK/fd-check.before"
  "$CHECKAREA" --dump --board "$BOARD" MAIL >&- 2>&-; rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! unchanged "$BOARD" "$WORK/fd-check.before"; then bad "the board changed"
  else ok; fi
fi

if case_start "ld-mkboard with 0, 1 and 2 closed writes the same board"; then
  new_board fd-mk --users 5 && snapshot "$BOARD" > "$WORK/fd-mk.before" && rm -rf "$BOARD"
  "$MKBOARD" --users 5 "$BOARD" <&- >&- 2>&-; rc=$?
  if [ $rc -ne 0 ]; then bad "exit $rc"
  elif ! unchanged "$BOARD" "$WORK/fd-mk.before"; then bad "the board differs from one written with them open"
  else ok; fi
fi
