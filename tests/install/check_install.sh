#!/bin/sh
# Installs the build into a fresh prefix and checks that the installed programs run from
# it alone and that `vesk-mcp install` registers the installed copy.
# Usage: check_install.sh <build folder>
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
for file in bin/Vesk bin/vesk-mcp lib/libvesk_core.so lib/libvesk_text_embedding.so lib/libonnxruntime.so.1 lib/vec0.so; do
  test -e "$prefix/$file" || { echo "not installed: $file" >&2; exit 1; }
done
for program in bin/Vesk bin/vesk-mcp lib/libvesk_text_embedding.so; do
  if ldd "$prefix/$program" | grep -E "not found|$build|third_party" >&2; then
    echo "$program does not load its libraries from $prefix/lib" >&2
    exit 1
  fi
done
# An empty entry in a library search path means the working directory.
for file in bin/Vesk bin/vesk-mcp lib/libvesk_core.so lib/libvesk_text_embedding.so; do
  for tree in "$build" "$prefix"; do
    path=$(readelf -d "$tree/$file" | sed -n 's/.*path: \[\(.*\)\]$/\1/p')
    case ":$path:" in
      *::*) echo "$tree/$file searches the working directory for libraries: [$path]" >&2; exit 1 ;;
    esac
  done
done
ldd "$prefix/bin/Vesk" | grep -q "$prefix/bin/../lib/libvesk_core.so" || { echo "Vesk misses $prefix/lib" >&2; exit 1; }

version=$("$prefix/bin/vesk-mcp" -V)
test "$version" = "vesk-mcp 0.1.0" || { echo "installed vesk-mcp says: $version" >&2; exit 1; }
mkdir "$prefix/home"
HOME="$prefix/home" "$prefix/bin/vesk-mcp" install --client codex --scope user > /dev/null
grep -qF "command = \"$(realpath "$prefix")/bin/vesk-mcp\"" "$prefix/home/.codex/config.toml" || {
  echo "the installed vesk-mcp registered:" >&2
  cat "$prefix/home/.codex/config.toml" >&2
  exit 1
}
echo "installed and registered from $prefix"
