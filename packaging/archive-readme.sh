#!/usr/bin/env bash
# Writes the archive's README.txt from its template at packaging time: the Debian
# packages that the shipped programs and modules need, read from each binary's NEEDED
# entries and looked up with dpkg -S, so the list follows the binaries.
#
# usage: archive-readme.sh TEMPLATE TREE OUTPUT
set -euo pipefail
template="$1" tree="$2" output="$3"

fail() { echo "archive-readme: $*" >&2; exit 1; }
for tool in readelf ldconfig dpkg file; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

libraries="$(ldconfig -p)"

# The package that ships a library file, whichever side of the /usr merge dpkg recorded.
owner_of() {
    local candidate found
    for candidate in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
        found="$(dpkg -S "$candidate" 2>/dev/null || true)"
        if [ -n "$found" ]; then
            head -1 <<<"$found" | cut -d: -f1
            return 0
        fi
    done
    fail "no Debian package ships $1"
}

binaries=()
packages=()
while IFS= read -r elf; do
    binaries+=("${elf#"$tree"/}")
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path="$(awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }' <<<"$libraries")"
        [ -n "$path" ] || fail "$soname (needed by ${elf#"$tree"/}) is not on this system"
        packages+=("$(owner_of "$path")")
    done
done < <(find "$tree" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print | sort)
[ ${#binaries[@]} -gt 0 ] || fail "no programs or modules under $tree"

# "  apt install a b c" wrapped at 78 columns, continued with backslashes.
apt_line="$(printf '%s\n' "${packages[@]}" | sort -u | awk '
    BEGIN { line = "  apt install" }
    { if (length(line) + 1 + length($0) > 76) { print line " \\"; line = "     " } line = line " " $0 }
    END { print line }')"
ldd_line="$(printf '  ldd'; printf ' %s \\\n     ' "${binaries[@]}"; printf ' | grep "not found"')"

while IFS= read -r line; do
    case "$line" in
        %LIBRARY_PACKAGES%) printf '%s\n' "$apt_line" ;;
        %LDD_CHECK%) printf '%s\n' "$ldd_line" ;;
        *) printf '%s\n' "$line" ;;
    esac
done <"$template" >"$output.part"
mv "$output.part" "$output"
