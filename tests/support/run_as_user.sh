#!/usr/bin/env bash
# Runs a command as the unprivileged user 65534 on the programs of an output directory that user may
# not reach: the build tree can lie below a folder only root may enter (a clone in root's home or in
# a mktemp -d folder). In a private mount namespace the output directory is bound, read-only, onto
# VIEW, an empty folder the user can reach, and the command names the programs below VIEW. A
# suppressions file that LSAN_OPTIONS names is read from a copy beside VIEW.
# Usage: run_as_user.sh OUT VIEW COMMAND [ARG...]
#        run_as_user.sh --check    (only whether it can: status 0, or 125 and the reason)
# Exits with the command's status, or with 125 and a message when it cannot set this up (not root of
# the machine, no mount namespace).
set -u
if [[ "$(id -u)" != 0 ]]; then
  echo "run_as_user.sh: needs root to run a command as user 65534" >&2
  exit 125
fi
if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  echo "run_as_user.sh: needs root of the machine to become user 65534 (root of a user namespace cannot)" >&2
  exit 125
fi
if ! unshare --mount true 2> /dev/null; then
  echo "run_as_user.sh: needs a mount namespace (unshare --mount) to show the output directory to user 65534" >&2
  exit 125
fi
[[ $# == 1 && "$1" == --check ]] && exit 0
if [[ $# -lt 3 ]]; then
  echo "usage: run_as_user.sh OUT VIEW COMMAND [ARG...]" >&2
  exit 125
fi
out="$1" view="$2"
shift 2
mkdir -p "$view" || exit 125

# The sanitizer options are one list of key=value separated by ':'.
if [[ "${LSAN_OPTIONS:-}" == *suppressions=* ]]; then
  options=()
  copies=0
  IFS=: read -ra parts <<< "$LSAN_OPTIONS"
  for part in "${parts[@]}"; do
    if [[ "$part" == suppressions=* ]]; then
      copies=$((copies + 1))
      copy="$view.lsan$copies.supp"
      cp "${part#suppressions=}" "$copy" && chmod 644 "$copy" || exit 125
      part="suppressions=$copy"
    fi
    options+=("$part")
  done
  LSAN_OPTIONS="$(IFS=:; echo "${options[*]}")"
  export LSAN_OPTIONS
fi

# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount -- bash -c '
  mount --make-rprivate / && mount --bind "$1" "$2" && mount -o remount,bind,ro "$2" || {
    echo "run_as_user.sh: cannot bind $1 onto $2 in a mount namespace of its own" >&2
    exit 125
  }
  shift 2
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"' run_as_user.sh "$out" "$view" "$@"
