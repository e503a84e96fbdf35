# Sourced by the scripts that install what they need (bootstrap, package, package-windows); not run alone.
#
#   installmissing WHO PACKAGE...   installs (as root, after apt-get update) those of the packages that are not
#                                   installed yet; WHO names the script in its messages. Sets INSTALLED=yes when
#                                   it installed something; exits the script with status 1 when it cannot.
#                                   PREPARE_APT, when set, is run before apt-get update (dpkg --add-architecture).

installmissing() {
    local who=$1; shift
    # A package counts as present once it is unpacked and configured: "triggers-pending" and "triggers-awaited"
    # only wait for another package's trigger to run (man-db, for one), and "hold" only pins the version.
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null |
            grep -Eqx "(install|hold) ok (installed|triggers-pending|triggers-awaited)" || missing+=("$p")
    done
    INSTALLED=
    [ ${#missing[@]} -gt 0 ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "$who: missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    echo "$who: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    ${PREPARE_APT:-} || exit 1
    # A fresh machine often runs unattended-upgrades or another apt at the same moment: wait for its locks, within
    # a bound, instead of failing at once. DPkg::Lock::Timeout covers the dpkg locks; the package lists' lock of
    # `apt-get update` is not covered by it in every apt, so a refused lock is also tried again until the bound.
    local timeout=${KELMORA_APT_LOCK_TIMEOUT:-120} out
    local apt=(apt-get -o "DPkg::Lock::Timeout=$timeout")
    local deadline=$((SECONDS + timeout))
    until out=$(LC_ALL=C "${apt[@]}" update -q 2>&1); do
        if ! grep -q "Could not get lock" <<<"$out" || [ $SECONDS -ge $deadline ]; then
            printf '%s\n' "$out" >&2
            echo "$who: apt-get update failed" >&2
            exit 1
        fi
        echo "$who: waiting for another apt to release the package lists"
        sleep 5
    done
    printf '%s\n' "$out"
    "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" || exit 1
    INSTALLED=yes
}
