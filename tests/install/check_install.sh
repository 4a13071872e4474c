#!/bin/sh
# Installs the build into a fresh prefix as `make install` does (its recipe once the programs
# are built) and checks what it put there: the programs without debug information, no file naming the build or source
# tree, the programs running from the prefix alone, `vesk-mcp install` registering the
# installed copy, and the installed libvesk_core.so, loaded by a program of another
# project's, opening a store with the build and source trees out of reach.
# Usage: check_install.sh <build folder> <source folder> <open_installed_store program>
set -eu
build=$(realpath "$1")
source=$(realpath "$2")
opener=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

make -C "$source" --no-print-directory install-built BUILD_DIR="$build" PREFIX="$prefix" > /dev/null
for file in bin/Vesk bin/vesk-mcp lib/libvesk_core.so lib/libvesk_text_embedding.so lib/libonnxruntime.so.1 lib/vec0.so; do
  test -e "$prefix/$file" || { echo "not installed: $file" >&2; exit 1; }
done

# Installed as users run them: no debug information (Vesk was 226 MB with it, 15 MB without),
# and nothing that names where it was built.
for limit in bin/Vesk:40 bin/vesk-mcp:5 lib/libvesk_core.so:5 lib/libvesk_text_embedding.so:5; do
  file=${limit%:*}
  size=$(stat -c %s "$prefix/$file")
  if [ "$size" -gt $((${limit#*:} * 1024 * 1024)) ]; then
    echo "$file takes $size bytes, more than ${limit#*:} MiB" >&2
    exit 1
  fi
done
for file in "$prefix"/bin/* "$prefix"/lib/*; do
  if readelf -S --wide "$file" | grep -F ' .debug_'; then
    echo "$file carries debug information" >&2
    exit 1
  fi
done
if grep -rlaF -e "$source" -e "$build" "$prefix"; then
  echo "these installed files name the build or source tree ($build, $source)" >&2
  exit 1
fi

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

# The library loaded by a program of its own, outside the prefix, with the source and build
# trees hidden under empty folders (a mount namespace of the test's own): it finds vec0.so
# and the embedding runtime beside itself.
cp "$opener" "$work/open_installed_store"
if [ "$(id -u)" = 0 ]; then
  namespace="unshare --mount"
else
  namespace="unshare --mount --map-root-user"
fi
if ! $namespace sh -c 'mount --make-rprivate / && mount -t tmpfs none "$1"' probe "$work" 2> "$work/unshare.err"; then
  echo "the trees cannot be hidden here ($(cat "$work/unshare.err")): the installed library loaded from a program of its own is not checked"
  echo "installed and registered from $prefix"
  exit 77
fi
cat > "$work/run-hidden" <<EOF
#!/bin/sh
set -e
mount --make-rprivate /
# The build folder first: it may lie inside the source tree.
mount -t tmpfs none "$build"
mount -t tmpfs none "$source"
test ! -e "$source/third_party" && test ! -e "$build/lib"
export REGISTRY_URL=http://127.0.0.1:9
"$work/open_installed_store" "$prefix/lib/libvesk_core.so" "$work/vesk.sqlite" "$work/models" > "$work/opener.out"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"check","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_sessions","arguments":{}}}' |
  "$prefix/bin/vesk-mcp" serve --db "$work/vesk.sqlite" --models "$work/models" > "$work/mcp.out"
EOF
chmod +x "$work/run-hidden"
if ! $namespace "$work/run-hidden" 2> "$work/hidden.err"; then
  cat "$work/hidden.err" "$work/opener.out" >&2
  echo "the installed library or vesk-mcp failed with the build and source trees out of reach" >&2
  exit 1
fi
grep -qx "stored 1 dictation(s)" "$work/opener.out" || {
  cat "$work/opener.out" >&2
  echo "a program of its own could not store through the installed library" >&2
  exit 1
}
# The runtime loads (the model then cannot be fetched from the test's hub): it was found.
if grep -F "not found" "$work/opener.out" >&2; then
  echo "the installed library looked for what it ships elsewhere than beside itself" >&2
  exit 1
fi
grep -qF "installed from the prefix alone" "$work/mcp.out" || {
  cat "$work/mcp.out" "$work/hidden.err" >&2
  echo "the installed vesk-mcp does not list what the library stored" >&2
  exit 1
}
echo "installed and registered from $prefix; the library opened a store from the prefix alone"
