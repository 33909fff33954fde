#!/usr/bin/env bash
# The system calls of one save into two folders that do not exist yet, watched with strace: each
# new folder is flushed into its parent, the twin is flushed before the rename, and the file's
# folder (opened with O_DIRECTORY) is flushed after it.
#
#   durable_save_calls_test.sh PATH-TO-atomic_save_writer
# Exits 77 (skipped) without strace or where tracing is not allowed.
set -euo pipefail
writer=$1
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir "$root"

if ! strace -o /dev/null true 2>"$work/errors"; then
  echo "tracing is not allowed here: $(head -n 1 "$work/errors")"
  exit 77
fi
# The leak checker of a sanitizer build cannot run under a tracer.
if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -s 4096 -o "$work/calls" \
    -e trace=mkdir,mkdirat,open,openat,fsync,fdatasync,rename,renameat,renameat2 \
    "$writer" "$root/new/sub/f.json" 1 >/dev/null 2>"$work/errors"; then
  cat "$work/errors"
  exit 1
fi

# Turn the trace into steps on paths below the root: folders made, files and folders flushed
# (matched to what the descriptor was opened on), renames.
awk -v root="$root" '
function rel(path) { return path == root ? "." : (index(path, root "/") == 1 ? "." substr(path, length(root) + 1) : "") }
function quoted(line, out,   n) {
  n = 0
  while (match(line, /"[^"]*"/)) { out[++n] = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, RSTART + RLENGTH) }
  return n
}
{
  line = $0
  sub(/^[0-9]+ +/, "", line)
  if (!match(line, /= -?[0-9]+/)) next
  result = substr(line, RSTART + 2, RLENGTH - 2) + 0
  split("", path)
  quoted(line, path)
  if (line ~ /^mkdir/ && result == 0 && rel(path[1]) != "") {
    print "make folder " rel(path[1])
  } else if (line ~ /^open/ && result >= 0) {
    delete folder[result]; delete file[result]
    if (line ~ /O_DIRECTORY/) folder[result] = path[1]; else file[result] = path[1]
  } else if (line ~ /^f(data)?sync\(/ && result == 0) {
    match(line, /\([0-9]+\)/)
    fd = substr(line, RSTART + 1, RLENGTH - 2) + 0
    if ((fd in folder) && rel(folder[fd]) != "") print "flush folder " rel(folder[fd])
    if ((fd in file) && rel(file[fd]) != "") print "flush file " rel(file[fd])
  } else if (line ~ /^rename/ && result == 0 && rel(path[1]) != "") {
    print "rename " rel(path[1]) " to " rel(path[2])
  }
}' "$work/calls" >"$work/steps"

cat >"$work/expected" <<'EOF'
make folder ./new
flush folder .
make folder ./new/sub
flush folder ./new
flush file ./new/sub/f.json.tmp
rename ./new/sub/f.json.tmp to ./new/sub/f.json
flush folder ./new/sub
EOF

if ! diff -u "$work/expected" "$work/steps"; then
  echo "--- system calls:"
  cat "$work/calls"
  exit 1
fi
echo "the save flushes its twin, its folder and each new folder in order"
