# Sourced by packaging/archive-readme.sh and tests/package: which Debian package ships
# each library file. Define fail() before sourcing.

# find_owners PATH...: fills owner[PATH] with the package that ships each library file,
# whichever side of the /usr merge dpkg recorded it on. One dpkg -S for all of them:
# each call reads dpkg's whole database.
declare -A owner=()
find_owners() {
    local path candidate line found
    local candidates=()
    for path in "$@"; do
        candidates+=("$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}")
    done
    declare -A shipped_by=()
    while IFS= read -r line; do
        found="${line%: *}"
        shipped_by["${line##*: }"]="${found%%[:,]*}"
    done < <(dpkg -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion ' || true)
    for path in "$@"; do
        for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
            if [ -n "${shipped_by[$candidate]:-}" ]; then
                owner["$path"]="${shipped_by[$candidate]}"
                break
            fi
        done
        [ -n "${owner[$path]:-}" ] || fail "no Debian package ships $path"
    done
}
