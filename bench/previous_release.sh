#!/usr/bin/env bash
# Builds the program of the previous release for `make bench` and prints
# the path of its program, or prints nothing, with a one-line note on
# standard error, where there is no previous release to build.
#
#   bench/previous_release.sh BUILD_FOLDER [COMMIT]
#
# The previous release is the newest commit that set the version in
# CMakeLists.txt's project line to one other than the working tree's; a
# COMMIT given (any name git takes for one) is built instead. Its tree is
# extracted with git archive into BUILD_FOLDER/source and built there in
# BUILD_FOLDER/build, the program only. The build is kept: it is made again
# only when the chosen commit changes.
set -euo pipefail

folder=$1
requested=${2-}
source_dir=$(pwd -P)

# The version on a CMakeLists.txt's project line, read from standard input.
project_version() {
  sed -n 's/^project(marrowquint VERSION \([^ )]*\).*/\1/p' | head -n 1
}

# A source archive carries no history; neither does a folder that lies in
# some other repository.
top=$(git rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$source_dir" ]; then
  echo "bench: not a git checkout, so no comparison with the previous release" >&2
  exit 0
fi

if [ -n "$requested" ]; then
  if ! commit=$(git rev-parse --verify --quiet "$requested^{commit}"); then
    echo "bench: BENCH_PREVIOUS=$requested names no commit" >&2
    exit 1
  fi
else
  tree_version=$(project_version <CMakeLists.txt)
  commit=
  # Each commit that changed the project line, newest first; one that set
  # a new version is one whose parent's version differs (a root commit
  # set it too).
  for candidate in $(git log --format=%H -G'^project[(]marrowquint VERSION ' HEAD -- CMakeLists.txt); do
    version=$(git show "$candidate:CMakeLists.txt" | project_version)
    parent_version=$(git show "$candidate^:CMakeLists.txt" 2>/dev/null | project_version || true)
    if [ -n "$version" ] && [ "$version" != "$tree_version" ] && [ "$version" != "$parent_version" ]; then
      commit=$candidate
      break
    fi
  done
  if [ -z "$commit" ]; then
    echo "bench: no earlier release than version $tree_version in the history, so no comparison with one" >&2
    exit 0
  fi
fi

program=$folder/build/marrowquint
if [ "$(cat "$folder/commit" 2>/dev/null || true)" != "$commit" ] || [ ! -x "$program" ]; then
  echo "bench: building the previous release, $(git log -1 --format='%h "%s"' "$commit" | cut -c1-72)" >&2
  rm -rf "$folder"
  mkdir -p "$folder/source"
  git archive --format=tar "$commit" | tar -x -C "$folder/source"
  # Its own build, as a release is built: no tests, only the program.
  cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF >&2
  cmake --build "$folder/build" -j "$(nproc)" --target marrowquint >&2
  echo "$commit" >"$folder/commit"
fi
echo "$program"
