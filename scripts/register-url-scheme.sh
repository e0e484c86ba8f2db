#!/usr/bin/env bash
# Registers a built vellumark for "vellumark:" addresses for the calling user:
# writes the desktop entry into the user's applications folder with the
# program's absolute path in Exec, makes it the scheme's default handler and
# refreshes the desktop database.
#
#     bash scripts/register-url-scheme.sh build/src/app/vellumark
set -euo pipefail

program="$(realpath "$1")"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$applications/io.tessolin.Vellumark.desktop"

mkdir -p "$applications"
# A plain path goes into Exec as it is (xdg-open's generic opener reads Exec
# word by word and cannot take quotes); a path with spaces is quoted, and
# characters that would need escaping inside the quotes are refused.
case "$program" in
    *[\"\`\$\\\|\&]*) echo "register-url-scheme: unsupported characters in $program" >&2; exit 1 ;;
    *[[:space:]]*) exec_program="\"$program\"" ;;
    *) exec_program="$program" ;;
esac
sed "s|^Exec=.*|Exec=$exec_program %u|" "$source_dir/src/app/vellumark.desktop" > "$entry.tmp"
mv "$entry.tmp" "$entry"

if command -v xdg-mime >/dev/null; then
    xdg-mime default io.tessolin.Vellumark.desktop x-scheme-handler/vellumark
fi
if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
