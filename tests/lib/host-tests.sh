# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced by the host tests: the helpers of this folder at once, and where the
# audio checks are (`audio`, for python3).
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../lib/processes.sh
source "$lib/processes.sh"
# shellcheck source=../lib/jack-dummy.sh
source "$lib/jack-dummy.sh"
# shellcheck source=../lib/xvfb.sh
source "$lib/xvfb.sh"
# shellcheck source=../lib/editor.sh
source "$lib/editor.sh"
# shellcheck disable=SC2034 # for the callers
audio=$lib/audio.py
