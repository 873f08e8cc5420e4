# Sourced: without a display, starts a private Xvfb for the rest of the
# calling script, exports DISPLAY, and stops the server when the script exits.
if [[ -z "${DISPLAY:-}" ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
fi
