#!/bin/sh
# Stands in for sendmail when mutt composes in the benchmark: the message
# mutt would hand on is written to $MESSAGE_OUT instead.
exec cat > "$MESSAGE_OUT"
