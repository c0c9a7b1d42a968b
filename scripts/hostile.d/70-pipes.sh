# shellcheck shell=bash
# The letter and the name list as a script hands them over: process substitution, a FIFO,
# standard input. A device is still refused unopened, standard input can be read only once,
# and a FIFO whose writer stays silent does not keep a stopped run waiting.

if case_start "pipes: -l <(...) and -T <(...) post as plain files would"; then
  new_board pipes --index
  "$SEND" -q -b "$BOARD" -l <(printf 'From a pipe\n') -T <(printf '# list\nsysop\n') -f SYSOP -s Pipe \
    2> "$WORK/pipes.err"
  rc=$?
  if [ $rc -ne 0 ]; then
    bad "exit $rc: $(cat "$WORK/pipes.err")"
  elif ! "$CHECKAREA" --board "$BOARD" MAIL --dump | grep '| From a pipe' > /dev/null; then
    bad "the letter is not in MAIL"
  else
    ok
  fi
fi

if case_start "pipes: --to-list - takes the names from standard input, not twice"; then
  new_board pipes-stdin --index && letter "$WORK/pipes-stdin.txt" "Hello"
  printf 'sysop\n' | "$SEND" -q -b "$BOARD" -T - -l "$WORK/pipes-stdin.txt" -f SYSOP -s Names 2> "$WORK/stdin.err"
  rc1=$?
  printf 'sysop\n' | "$SEND" -q -b "$BOARD" -T - -l - -f SYSOP -s Twice 2> "$WORK/stdin2.err"
  rc2=$?
  if [ $rc1 -ne 0 ] || [ $rc2 -ne 64 ]; then
    bad "exits $rc1 and $rc2, not 0 and 64: $(cat "$WORK/stdin.err" "$WORK/stdin2.err")"
  elif ! grep -q "standard input ('-') can be read only once" "$WORK/stdin2.err"; then
    bad "said '$(cat "$WORK/stdin2.err")'"
  else
    ok
  fi
fi

if case_start "pipes: a device as the letter is refused unopened"; then
  new_board pipes-dev --index && snapshot "$BOARD" > "$WORK/pipes-dev.before"
  timeout 30 "$SEND" -q -b "$BOARD" -l /dev/zero -T <(printf 'sysop\n') -f SYSOP -s Dev 2> "$WORK/dev.err"
  rc=$?
  if [ $rc -ne 66 ] || ! grep -q "cannot read the letter file '/dev/zero': not a plain file" "$WORK/dev.err"; then
    bad "exit $rc: $(cat "$WORK/dev.err")"
  elif ! unchanged "$BOARD" "$WORK/pipes-dev.before"; then
    bad "the board changed"
  else
    ok
  fi
fi

if case_start "pipes: SIGTERM ends a wait on a FIFO whose writer stays silent"; then
  new_board pipes-silent --index && snapshot "$BOARD" > "$WORK/pipes-silent.before"
  rm -f "$WORK/silent.fifo" && mkfifo "$WORK/silent.fifo"
  # Held open for writing here, and never written: the run waits for its bytes.
  exec 7<> "$WORK/silent.fifo"
  "$SEND" -b "$BOARD" --to sysop -l "$WORK/silent.fifo" -f SYSOP -s Silent 2> "$WORK/silent.err" &
  pid=$!
  # In poll (7) or ppoll (271) on x86-64, ppoll (73) elsewhere: the wait has begun.
  for ((i = 0; i < 1000; i++)); do
    case $(cut -d' ' -f1 "/proc/$pid/syscall" 2> /dev/null) in 7 | 271 | 73) break ;; esac
    sleep 0.01
  done
  kill -TERM "$pid"
  # A run deaf to the stop would wait for ever: 20 s, then it is killed (exit 137).
  timeout 20 tail --pid="$pid" -s 0.1 -f /dev/null || kill -KILL "$pid"
  wait "$pid"
  rc=$?
  exec 7>&-
  if [ $rc -ne 75 ]; then
    bad "exit $rc, not 75: $(cat "$WORK/silent.err")"
  elif [ "$(cat "$WORK/silent.err")" != "letterdrop-send: stopped by SIGTERM while reading the letter: no letter sent" ]; then
    bad "said '$(cat "$WORK/silent.err")'"
  elif ! unchanged "$BOARD" "$WORK/pipes-silent.before"; then
    bad "the board changed"
  else
    ok
  fi
fi
