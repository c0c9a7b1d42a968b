# A long --to-list of names that reach nobody, its warnings going to a reader that has
# stopped reading (a slow terminal): SIGTERM ends the report there, nothing is posted.

if case_start "SIGTERM while the names that reach nobody are reported ends the run there"; then
  new_board names --users 5 --index && snapshot "$BOARD" > "$WORK/names.before" && letter "$WORK/names.txt" "Hello"
  seq -f 'Nobody Called %g' 1 100000 > "$WORK/names.list"
  mkfifo "$WORK/names.fifo"
  "$SEND" -b "$BOARD" -T "$WORK/names.list" --skip-unknown -l "$WORK/names.txt" -f Sysop -s Hi \
    2> "$WORK/names.fifo" &
  pid=$!
  # Opened by a reader that reads nothing yet: the run blocks once the pipe is full.
  exec {held}< "$WORK/names.fifo"
  for ((i = 0; i < 2000; i++)); do
    case $(cat "/proc/$pid/wchan" 2> /dev/null) in pipe_write | pipe_wait) break ;; esac
    sleep 0.01
  done
  kill -TERM "$pid"
  cat <&$held > "$WORK/names.err"
  exec {held}<&-
  wait "$pid"; rc=$?
  lines=$(wc -l < "$WORK/names.err")
  if [ $rc -ne 75 ]; then bad "exit $rc: $(tail -1 "$WORK/names.err")"
  elif [ "$(tail -1 "$WORK/names.err")" != "letterdrop-send: stopped by SIGTERM while reporting the names: no letter sent" ]; then
    bad "the last line: $(tail -1 "$WORK/names.err")"
  elif [ "$lines" -ge 100000 ]; then bad "all $lines lines were written"
  elif ! unchanged "$BOARD" "$WORK/names.before"; then bad "the board changed"
  else ok; fi
fi
