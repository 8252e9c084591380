#!/usr/bin/env bash
# Saves that cannot be written whole, through the library (devhub's image-file tests) and through
# zo-capture: on a full tmpfs of its own (a mount namespace, needs root) and, as an unprivileged user,
# into a folder that user may not write. Each failed save names its file and the system's reason,
# zo-capture exits with 1, and every file it reports as saved is a whole PNG file.
# Usage: run_save_failure_test.sh CAPTURE MEDIA_TEST
set -u
capture="$1"
media_test="$2"
support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support" && pwd)"
source "$support/skip_missing.sh"
if [[ "$(id -u)" != 0 ]] || ! unshare -m true 2> /dev/null; then
  skip_missing "needs root and a mount namespace (unshare -m) for a small tmpfs of its own"
fi
why="$(bash "$support/run_as_user.sh" --check 2>&1)" || skip_missing "$why"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/data/Logs" "$tmp/user/data/Logs" "$tmp/full" "$tmp/denied"
export ZOORVANT_DUZUDAV_DATA_DIR="$tmp/data" ZO_PLATFORM_IPC_DIR="$tmp/ipc"
unset ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS
# The virtual device alone: producerlink would search GenTL devices on every network interface.
export ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink
status=0
check() { echo "FAILED: $*" >&2; status=1; }

# Every "frame ... -> FILE" line without NOT SAVED names a whole PNG file: signature first, IEND chunk last.
check_saved_files() {  # log [FOLDER COPY]: the files are read from COPY where the log names FOLDER
  local saved=0 file
  while read -r file; do
    [[ $# == 3 ]] && file="$3${file#"$2"}"
    [[ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a &&
       "$(tail -c 8 "$file" | head -c 4)" == IEND ]] || check "$file was reported as saved but is not whole"
    saved=$((saved + 1))
  done < <(sed -n 's/^frame .* -> \(.*\.png\)$/\1/p' "$1")
  grep -q "^summary: .*; $saved saved in " "$1" || check "the summary does not count the $saved saved files: $(grep '^summary' "$1")"
}

# One namespace for the mounts: the tmpfs is gone with it.
cat > "$tmp/full.sh" <<EOF
set -u
mount --make-rprivate / && mount -t tmpfs -o size=256k tmpfs "$tmp/full" || exit 3
mkdir "$tmp/full/lib" "$tmp/full/capture"
ZO_TEST_FULL_DIR="$tmp/full/lib" "$media_test" --gtest_filter='ImageFileSaveFailure.FullDisk*' > "$tmp/lib.log" 2>&1
echo \$? > "$tmp/lib.status"
rm -rf "$tmp/full/lib"
"$capture" -n 100 -o "$tmp/full/capture" > "$tmp/capture.log" 2> "$tmp/capture.err"
echo \$? > "$tmp/capture.status"
ls -l "$tmp/full/capture" > "$tmp/capture.files"
cp -a "$tmp/full/capture" "$tmp/captured"
EOF
unshare -m bash "$tmp/full.sh" || check "the tmpfs could not be mounted in a namespace of its own"

echo "-- the library on a full disk"
cat "$tmp/lib.log"
[[ "$(cat "$tmp/lib.status")" == 0 ]] || check "the library's full-disk case failed"
grep -q '\[  SKIPPED \]' "$tmp/lib.log" && check "the library's full-disk case skipped"
grep -q '\[  PASSED  \] 1 test' "$tmp/lib.log" || check "the library's full-disk case did not run"

echo "-- zo-capture on a full disk"
cat "$tmp/capture.err"
grep -v '^frame' "$tmp/capture.log"
[[ "$(cat "$tmp/capture.status")" == 1 ]] || check "zo-capture on a full disk exited with $(cat "$tmp/capture.status"), not 1"
grep -q "^zo-capture: saving $tmp/full/capture/image_[0-9]*\.png failed: DMR_INTERNAL_ERROR (-2122): Failed to store image .*to file '$tmp/full/capture/image_[0-9]*\.png[^']*': No space left on device (ENOSPC)$" "$tmp/capture.err" ||
  check "a failed save does not name its file and ENOSPC"
grep -q "^zo-capture: [0-9]* image(s) could not be saved in $tmp/full/capture" "$tmp/capture.err" ||
  check "zo-capture does not sum up the failed saves"
grep -q "^summary: 100 of 100 image(s) complete, .*; [0-9]* saved in $tmp/full/capture, [1-9][0-9]* could not be saved$" "$tmp/capture.log" ||
  check "the summary does not count the failed saves: $(grep '^summary' "$tmp/capture.log")"
grep -q ' NOT SAVED$' "$tmp/capture.log" || check "no image line says NOT SAVED"
check_saved_files "$tmp/capture.log" "$tmp/full/capture" "$tmp/captured"
grep -q '\.part' "$tmp/capture.files" && check "parts of failed saves were left: $(cat "$tmp/capture.files")"

echo "-- as a user, into a folder that user may not write"
# The programs as the user sees them: the build tree may lie below a folder that user cannot enter.
kit="$tmp/kit"
user=(bash "$support/run_as_user.sh" "$(dirname "$capture")" "$kit")
chown -R 65534:65534 "$tmp/user"
ZOORVANT_DUZUDAV_DATA_DIR="$tmp/user/data" ZO_PLATFORM_IPC_DIR="$tmp/user/ipc" HOME="$tmp/user" \
  "${user[@]}" "$kit/$(basename "$capture")" -n 3 -o "$tmp/denied" > "$tmp/denied.log" 2> "$tmp/denied.err"
got=$?
cat "$tmp/denied.err"
[[ "$got" == 1 ]] || check "zo-capture into an unwritable folder exited with $got, not 1"
grep -q "^zo-capture: saving $tmp/denied/image_000000\.png failed: DMR_INTERNAL_ERROR (-2122): .*to file '$tmp/denied/image_000000\.png[^']*': Permission denied (EACCES)$" "$tmp/denied.err" ||
  check "a save into an unwritable folder does not name its file and EACCES"
grep -q "; 0 saved in $tmp/denied, 3 could not be saved$" "$tmp/denied.log" || check "the summary does not count 3 failed saves"
[[ -z "$(ls -A "$tmp/denied")" ]] || check "files appeared in the unwritable folder: $(ls -A "$tmp/denied")"
TMPDIR="$tmp/user" ZOORVANT_DUZUDAV_DATA_DIR="$tmp/user/data" ZO_PLATFORM_IPC_DIR="$tmp/user/ipc" HOME="$tmp/user" \
  "${user[@]}" "$kit/$(basename "$media_test")" --gtest_filter='ImageFileSaveFailure.Unwritable*' > "$tmp/lib-denied.log" 2>&1 ||
  check "the library's unwritable-folder case failed: $(cat "$tmp/lib-denied.log")"
grep -q '\[  PASSED  \] 1 test' "$tmp/lib-denied.log" || check "the library's unwritable-folder case did not run: $(cat "$tmp/lib-denied.log")"
exit "$status"
