# Sourced by the test scripts that drive a program from outside.
# wait_until SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, for at most SECONDS; then
# calls the script's own `fail` with "timed out waiting for WHAT".
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}
