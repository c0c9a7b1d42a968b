# A path longer than the field the program keeps for it is refused, never cut: SLBBS of 61
# characters naming .../node12, cut to 60, would be node1's board.

if case_start "SLBBS of 61 characters is refused, not cut to another board"; then
  long_prefix=$WORK/
  node1=$long_prefix$(printf 'n%.0s' $(seq 1 $((60 - ${#long_prefix} - 1))))1
  new_board "${node1#"$WORK"/}" --users 5 --index && snapshot "$node1" > "$WORK/node1.before"
  new_board "${node1#"$WORK"/}2" --users 5 --index && letter "$WORK/long.txt" "Hello" && mkdir -p "$WORK/long.run"
  err=$(cd "$WORK/long.run" && SLBBS=${node1}2 "$SEND" -l "$WORK/long.txt" -f Sysop -s Hi 2>&1); rc=$?
  screen=$(cd "$WORK/long.run" && printf '\033LONG.TXT\rYSysop\rHi\r' | SLBBS=${node1}2 "$LETTERDROP" 2>&1); rc_ld=$?
  if [ ${#node1} -ne 60 ]; then bad "node1 has ${#node1} characters"
  elif [ $rc -ne 66 ]; then bad "letterdrop-send: exit $rc: $err"
  elif [[ "$err" != *"is longer than the 60 characters a board directory may have"* ]]; then bad "letterdrop-send said: $err"
  elif [ $rc_ld -ne 0 ]; then bad "letterdrop: exit $rc_ld"
  elif [[ "$screen" != *"The path in SLBBS is too long: at most 60 characters"* ]]; then bad "letterdrop showed: $screen"
  elif ! unchanged "$node1" "$WORK/node1.before"; then bad "node1's board changed"
  else ok; fi
fi
