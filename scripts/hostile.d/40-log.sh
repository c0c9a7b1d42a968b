# The scripted mailer's journal and letter: a log name that is no plain file is refused
# before any letter goes out, a full disk leaves the log as it was and posts nothing, a log
# ending in a fragment gets its next lines whole, and a letter with nothing to read is
# refused.

# log_refused NAME LOGPATH WHY: a run with --log LOGPATH must end with 73 and the line naming
# WHY, before any letter: the board unchanged.
log_refused() {
  local name=$1 log=$2 why=$3 rc
  new_board "$name" --index && snapshot "$BOARD" > "$WORK/$name.before"
  letter "$WORK/$name.txt" "Hello"
  timeout 30 "$SEND" -b "$BOARD" -l "$WORK/$name.txt" -f SYSOP -s Hi --log "$log" \
    > "$WORK/$name.out" 2> "$WORK/$name.err"
  rc=$?
  local want="letterdrop-send: cannot open the log file '$log' for appending: $why (the log must be a plain file)"
  if [ $rc -ne 73 ]; then
    bad "exit $rc, not 73: $(head -c 300 "$WORK/$name.err")"
  elif [ "$(cat "$WORK/$name.err")" != "$want" ]; then
    bad "said '$(head -c 300 "$WORK/$name.err")'"
  elif ! unchanged "$BOARD" "$WORK/$name.before"; then
    bad "the board changed"
  else
    return 0
  fi
  return 1
}

if case_start "log: a symbolic link is refused and its target unchanged"; then
  mkdir -p "$WORK/logs" && printf '# my shell settings\n' > "$WORK/bashrc"
  ln -sfn "$WORK/bashrc" "$WORK/logs/send.jsonl"
  if log_refused loglink "$WORK/logs/send.jsonl" "is a symbolic link"; then
    if [ "$(cat "$WORK/bashrc")" = "# my shell settings" ]; then ok; else bad "the link's target changed"; fi
  fi
  rm -f "$WORK/logs/send.jsonl"
fi

if case_start "log: a FIFO is refused before any letter"; then
  mkdir -p "$WORK/logs" && rm -f "$WORK/logs/fifo.jsonl" && mkfifo "$WORK/logs/fifo.jsonl"
  log_refused logfifo "$WORK/logs/fifo.jsonl" "is a FIFO" && ok
fi

if case_start "log: /dev/full is refused before any letter"; then
  log_refused logfull /dev/full "is a device" && ok
fi

if case_start "log: a full disk leaves the log as it was, and nothing is posted"; then
  small=$WORK/small
  mkdir -p "$small"
  if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=64k tmpfs "$small" 2> /dev/null; then
    echo "skip  $current: no small tmpfs here (needs root and mount)"
  else
    new_board diskfull --users 3000 --index && snapshot "$BOARD" > "$WORK/diskfull.before"
    letter "$WORK/diskfull.txt" "Hello"
    # An earlier line that nearly fills its page, then a file that takes every page left:
    # the run's start line cannot be written whole.
    printf '{"an":"earlier run","pad":"%s"}\n' "$(head -c 4000 /dev/zero | tr '\0' x)" > "$small/send.jsonl"
    cp "$small/send.jsonl" "$WORK/diskfull.log.before"
    cat /dev/zero > "$small/filler" 2> /dev/null
    "$SEND" -q -b "$BOARD" -l "$WORK/diskfull.txt" -f SYSOP -s Hi --log "$small/send.jsonl" \
      > /dev/null 2> "$WORK/diskfull.err"
    rc=$?
    want="letterdrop-send: cannot write the log file '$small/send.jsonl': disk write error (the log is left as it was): no letter sent"
    if [ $rc -ne 74 ]; then
      bad "exit $rc, not 74: $(head -c 300 "$WORK/diskfull.err")"
    elif [ "$(tail -n 1 "$WORK/diskfull.err")" != "$want" ]; then
      bad "said '$(head -c 300 "$WORK/diskfull.err")'"
    elif ! cmp -s "$small/send.jsonl" "$WORK/diskfull.log.before"; then
      bad "the log holds $(stat -c %s "$small/send.jsonl") bytes, not its $(stat -c %s "$WORK/diskfull.log.before")"
    elif ! unchanged "$BOARD" "$WORK/diskfull.before"; then
      bad "a letter was posted"
    elif ! rm -f "$small/filler" || ! mount -o remount,size=1m "$small" ||
      ! "$SEND" -q -b "$BOARD" -l "$WORK/diskfull.txt" -f SYSOP -s Again --log "$small/send.jsonl"; then
      bad "the run with room failed"
    elif command -v jq > /dev/null && ! jq -e . "$small/send.jsonl" > /dev/null 2>&1; then
      bad "a line of the log does not parse"
    elif command -v jq > /dev/null &&
      [ "$(jq -s '[.[] | select(.type == "sent") | .recipients[]] | length' "$small/send.jsonl")" != 3000 ]; then
      bad "the log does not name the 3000 recipients"
    else
      ok
    fi
    umount "$small"
  fi
fi

if case_start "log: a fragment at its end is kept apart from the next line"; then
  new_board logtail --index
  letter "$WORK/logtail.txt" "Hello"
  # What a run killed in the middle of its append leaves.
  printf '{"an":"earlier run"}\n{"time":"2026-12-22T06:00:00+01:00","recip' > "$WORK/logtail.jsonl"
  "$SEND" -q -b "$BOARD" --to sysop -l "$WORK/logtail.txt" -f SYSOP -s Hi --log "$WORK/logtail.jsonl"
  rc=$?
  if [ $rc -ne 0 ]; then
    bad "exit $rc"
  elif [ "$(wc -l < "$WORK/logtail.jsonl")" -ne 5 ]; then
    bad "the log has $(wc -l < "$WORK/logtail.jsonl") lines, not 5 (the two, then start, sent and end)"
  elif [ "$(sed -n 2p "$WORK/logtail.jsonl")" != '{"time":"2026-12-22T06:00:00+01:00","recip' ]; then
    bad "the fragment's line is '$(sed -n 2p "$WORK/logtail.jsonl" | head -c 200)'"
  elif command -v jq > /dev/null && ! tail -n 1 "$WORK/logtail.jsonl" | jq -e .notified > /dev/null 2>&1; then
    bad "the last line does not parse"
  else
    ok
  fi
fi

if case_start "letter: one with no printable character is refused"; then
  new_board emptyletter --index && snapshot "$BOARD" > "$WORK/emptyletter.before"
  printf ' \r\n\t\r\n\033[0m\r\n' > "$WORK/blank.txt"
  "$SEND" -q -b "$BOARD" -l "$WORK/blank.txt" -f SYSOP -s Hi 2> "$WORK/emptyletter.err"
  rc1=$?
  "$SEND" -q -b "$BOARD" -l - -f SYSOP -s Hi < /dev/null 2> "$WORK/emptyletter.stdin.err"
  rc2=$?
  want="letterdrop-send: the letter file '$WORK/blank.txt' has no printable character: no letter sent (--allow-empty posts it all the same)"
  if [ $rc1 -ne 65 ] || [ $rc2 -ne 65 ]; then
    bad "exit $rc1 and $rc2, not 65"
  elif [ "$(cat "$WORK/emptyletter.err")" != "$want" ]; then
    bad "said '$(head -c 300 "$WORK/emptyletter.err")'"
  elif [ "$(wc -l < "$WORK/emptyletter.stdin.err")" -ne 1 ] ||
    ! grep -q "the letter from standard input has no printable character" "$WORK/emptyletter.stdin.err"; then
    bad "said '$(head -c 300 "$WORK/emptyletter.stdin.err")' for standard input"
  elif ! unchanged "$BOARD" "$WORK/emptyletter.before"; then
    bad "the board changed"
  elif ! "$SEND" -q -b "$BOARD" --to sysop -l "$WORK/blank.txt" -f SYSOP -s Hi --allow-empty; then
    bad "--allow-empty did not post it"
  else
    ok
  fi
fi

if case_start "journal: forged and broken lines are read past, and what they say cannot reach the terminal"; then
  new_board hostjournal --index
  letter "$WORK/hostjournal.txt" "Hello"
  j=$WORK/hostjournal.jsonl
  "$SEND" -q -b "$BOARD" --to sysop -l "$WORK/hostjournal.txt" -f SYSOP -s Hi --log "$j"
  # The run's start line again as an unfinished run of this board whose subject holds a
  # terminal command, then a nesting as deep as the line is long and a power cut's zeros.
  head -n 1 "$j" | sed -e 's/"run":"[^"]*"/"run":"forged"/' -e 's/"subject":"Hi"/"subject":"\\u001b]0;owned\\u0007"/' >> "$j"
  head -c 200000 /dev/zero | tr '\0' '[' >> "$j"
  printf '\n' >> "$j"
  head -c 300 /dev/zero >> "$j"
  snapshot "$BOARD" > "$WORK/hostjournal.before"
  "$SEND" -b "$BOARD" --to sysop -l "$WORK/hostjournal.txt" -f SYSOP -s Hi --log "$j" --resume \
    > "$WORK/hostjournal.out" 2> "$WORK/hostjournal.err"
  rc=$?
  "$CHECKAREA" --board "$BOARD" MAIL --journal "$j" > "$WORK/hostjournal.check" 2>&1
  rc2=$?
  if [ $rc -ne 64 ]; then
    bad "the resume exited $rc, not 64: $(head -c 300 "$WORK/hostjournal.err")"
  elif ! grep -q "cannot resume run forged of .*: --subject: '\\\\x1B\]0;owned\\\\x07' in the run, 'Hi' now" "$WORK/hostjournal.err"; then
    bad "the resume said '$(head -c 300 "$WORK/hostjournal.err")'"
  elif grep -q $'\x1b' "$WORK/hostjournal.err" "$WORK/hostjournal.check"; then
    bad "an escape byte reached the terminal"
  elif ! unchanged "$BOARD" "$WORK/hostjournal.before"; then
    bad "the refused resume changed the board"
  elif [ $rc2 -ne 0 ] || ! grep -q "2 runs (1 unfinished), 2 mailings into this area; 2 lines do not parse" "$WORK/hostjournal.check"; then
    bad "ld-checkarea --journal exited $rc2: $(head -c 300 "$WORK/hostjournal.check")"
  else
    ok
  fi
fi
