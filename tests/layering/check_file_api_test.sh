#!/bin/sh
# check_file_api.sh finds each kind of direct file system call above the files layer, and nothing else: run on a
# tree of its own (file_api_fixture/) whose expected.txt lists the lines it must name. A tree without program
# sources fails it too, so a check that looks at nothing cannot pass.
set -u
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/file_api_fixture
out=$(sh "$here/check_file_api.sh" "$fixture" 2>/dev/null)
status=$?
if [ "$status" != 1 ]; then
    echo "check_file_api.sh ended with $status on the fixture, not 1"
    exit 1
fi
got=$(echo "$out" | cut -d: -f1,2)
want=$(cat "$fixture/expected.txt")
if [ "$got" != "$want" ]; then
    printf 'named:\n%s\nexpected:\n%s\n' "$got" "$want"
    exit 1
fi
empty=$(mktemp -d)
sh "$here/check_file_api.sh" "$empty" >/dev/null 2>&1
status=$?
rmdir "$empty"
if [ "$status" != 2 ]; then
    echo "check_file_api.sh ended with $status on a tree without sources, not 2"
    exit 1
fi
echo "check_file_api_test: every call of the fixture named, nothing else"
