# A stopped job (Ctrl+Z, kill -TSTP, the terminal used from the background): the run
# finishes the letter it is storing, stops with every lock free (ld-checkarea, which takes
# the area's locks, gets in at once), and after SIGCONT ends as usual with every letter
# whole.

# in_own_group VAR COMMAND...: starts COMMAND in the background in a process group of its
# own, as a shell with job control starts a job (a group that no shell watches is not
# stopped); its pid in VAR.
in_own_group() {
  local var=$1
  shift
  set -m
  "$@" &
  printf -v "$var" '%s' $!
  set +m
}

# state PID: the state letter of the process (T when stopped, empty when gone).
state() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f1; }

# wait_until COMMAND...: polls (10 ms) until COMMAND succeeds; false after 20 s.
wait_until() {
  local i
  for ((i = 0; i < 2000; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
stopped() { [ "$(state "$1")" = T ]; }
posting() { [ "$(stat -c %s "$1")" -gt "$2" ]; }

# stops_whole NAME SIGNAL COUNT: sends the run in $pid SIGNAL COUNT times once it posts
# into $BOARD, each time checks that it stops with the area whole and free, and lets it go
# on; then waits for its end. False, with the reason in $why, when something failed.
stops_whole() {
  local name=$1 sig=$2 count=$3 hdr=$BOARD/MSGS/MAIL/MAIL.HDR size k rc
  why=
  size=$(stat -c %s "$hdr")
  if ! wait_until posting "$hdr" "$size"; then why="the run never posted"; kill -KILL "$pid"; return 1; fi
  for ((k = 1; k <= count; k++)); do
    kill -"$sig" "$pid"
    if ! wait_until stopped "$pid"; then why="SIG$sig $k did not stop the run"; kill -KILL "$pid"; return 1; fi
    # The checker takes MAIL's three locks; one held would cost it 23 s and exit 69.
    if ! "$CHECKAREA" --quiet --board "$BOARD" MAIL > "$WORK/$name.check" 2>&1; then
      why="stopped after SIG$sig $k: $(cat "$WORK/$name.check")"; kill -KILL "$pid"; return 1
    fi
    kill -CONT "$pid"
    if ! wait_until eval "! stopped $pid"; then why="SIGCONT did not let the run go on"; kill -KILL "$pid"; return 1; fi
  done
  wait "$pid"; rc=$?
  if [ $rc -ne 0 ]; then why="exit $rc after the stops"; return 1; fi
  "$CHECKAREA" --quiet --board "$BOARD" MAIL > "$WORK/$name.check" 2>&1
  if ! grep -q "^OK: MAIL: $users messages, $users text blocks" "$WORK/$name.check"; then
    why="at the end: $(cat "$WORK/$name.check")"; return 1
  fi
}

users=100000

if case_start "letterdrop-send stopped by SIGTSTP frees every lock and ends whole after SIGCONT"; then
  new_board stop-send --users $users --multinode 4 --index && letter "$WORK/stop-send.txt" "Hello"
  in_own_group pid "$SEND" -q --board "$BOARD" -l "$WORK/stop-send.txt" -f Sysop -s Stopped
  if stops_whole stop-send TSTP 1; then ok; else bad "$why"; fi
fi

if case_start "letterdrop-send stops on every SIGTTOU, not only the first"; then
  new_board stop-ttou --users $users --multinode 4 --index && letter "$WORK/stop-ttou.txt" "Hello"
  in_own_group pid "$SEND" -q --board "$BOARD" -l "$WORK/stop-ttou.txt" -f Sysop -s Stopped
  if stops_whole stop-ttou TTOU 3; then ok; else bad "$why"; fi
fi

# letterdrop without a terminal: keys on standard input, the last screen on standard output.
run_letterdrop() {
  cd "$WORK/$1.run" && SLBBS="$BOARD" exec "$LETTERDROP" < "$WORK/$1.keys" > "$WORK/$1.screen" 2>&1
}

if case_start "letterdrop stopped by SIGTSTP frees every lock and ends whole after SIGCONT"; then
  new_board stop-ld --users $users --multinode 4 --index && mkdir -p "$WORK/stop-ld.run" &&
    printf 'Hello\r\n' > "$WORK/stop-ld.run/LETTER.TXT"
  # ESC leaves the criteria as they are, then the letter file, Yes, the sender, the subject.
  printf '\033LETTER.TXT\rYSysop\rStopped\r' > "$WORK/stop-ld.keys"
  in_own_group pid run_letterdrop stop-ld
  if ! stops_whole stop-ld TSTP 2; then bad "$why"
  elif ! grep -q "A total of $users users were notified!" "$WORK/stop-ld.screen"; then bad "its last screen: $(cat "$WORK/stop-ld.screen")"
  else ok; fi
fi

if case_start "letterdrop-send stopped while it reads its letter from a pipe goes on reading after SIGCONT"; then
  new_board stop-pipe --users 5 --multinode 4 --index
  rm -f "$WORK/stop-pipe.fifo" && mkfifo "$WORK/stop-pipe.fifo"
  send_piped() { exec "$SEND" -q --board "$BOARD" -l - -f Sysop -s Piped < "$WORK/stop-pipe.fifo"; }
  in_own_group pid send_piped
  exec {feed}> "$WORK/stop-pipe.fifo"
  printf 'Hello,\n' >&$feed
  sleep 0.2
  kill -TSTP "$pid"
  if ! wait_until stopped "$pid"; then bad "SIGTSTP did not stop it while it read"; exec {feed}>&-
  else
    kill -CONT "$pid"
    printf 'the rest of the letter.\n' >&$feed
    exec {feed}>&-
    wait "$pid"; rc=$?
    text=$("$CHECKAREA" --dump --board "$BOARD" MAIL | grep -c '^  | the rest of the letter\.$')
    if [ $rc -ne 0 ]; then bad "exit $rc"
    elif [ "$text" != 5 ]; then bad "$text of 5 letters hold the whole letter"
    else ok; fi
  fi
fi
