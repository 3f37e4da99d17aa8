#!/bin/sh
# The source folders are the architecture: the circuit engine, the tone-section model
# on it, the format-neutral product core, the editor, then the two formats. A folder
# may include its own headers and those of the folders below it, never one above it
# or beside it, so that no layer depends on a higher one and no two folders include
# each other. Tools, tests and benchmarks sit on top and may include anything.
# Usage: check_layers.sh SOURCE_DIR
cd "$1" || exit 2

# The folders each one may include.
allowed() {
  case "$1" in
    circuit) echo "circuit" ;;
    model) echo "circuit model" ;;
    core) echo "circuit model core" ;;
    editor) echo "circuit model core editor" ;;
    plugin) echo "circuit model core editor plugin" ;;
    lv2) echo "circuit model core editor lv2" ;;
  esac
}

bad=0
for dir in circuit model core editor plugin lv2; do
  ok=" $(allowed "$dir") "
  # "file:line:folder" for every quoted include of the form "folder/...".
  found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$dir" \
            --include='*.h' --include='*.cpp' --include='*.c' |
          sed -E 's/^([^:]+:[0-9]+):.*include[[:space:]]*"([A-Za-z0-9_]+)\/.*/\1:\2/')
  for hit in $found; do
    folder=${hit##*:}
    case "$ok" in
      *" $folder "*) ;;
      *) echo "${hit%:*}: $dir/ includes $folder/, a layer above or beside it"; bad=1 ;;
    esac
  done
done
[ "$bad" = 0 ] && echo "every folder includes only its own layer and those below it"
exit "$bad"
