# Sourced by ./run and ./test: installs the Debian packages a step needs when they are missing.

brantor_sudo() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

brantor_apt_install() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    brantor_sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    brantor_sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

brantor_install_build_tools() {
    brantor_apt_install cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev \
        libinih-dev mingw-w64 g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 icoutils python3 nsis
}

# The timeline page is checked in a real browser: Debian's chromium, headless.
brantor_install_browser() {
    brantor_apt_install chromium
}

brantor_install_wine() {
    brantor_apt_install wine64 wine xvfb xauth
}

# The 32-bit program runs under Debian's 32-bit Wine, whose x86 code qemu-user emulates (about 120 i386
# packages, a few minutes on first use).
brantor_install_wine32() {
    brantor_install_wine
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "enabling the i386 architecture"
        # dpkg refuses while another install holds its lock; wait for it as apt-get does.
        local tries=0
        until brantor_sudo dpkg --add-architecture i386; do
            tries=$((tries + 1))
            [ $tries -lt 90 ] || return 1
            sleep 10
        done
    fi
    brantor_apt_install qemu-user-static wine32:i386
    brantor_register_i386_binfmt
}

# Debian's qemu-user-static registers no i386 interpreter on amd64, and the entry is lost at reboot:
# register it whenever 32-bit programs cannot start. F opens the interpreter now, so it also works
# inside containers.
brantor_register_i386_binfmt() {
    /usr/lib/wine/wineserver32 --version >/dev/null 2>&1 && return 0
    local binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        brantor_sudo mount -t binfmt_misc binfmt_misc "$binfmt"
    fi
    if [ ! -e "$binfmt/qemu-i386" ]; then
        echo "registering qemu-i386-static for 32-bit x86 programs"
        local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
        printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" | brantor_sudo tee "$binfmt/register" >/dev/null
    fi
    if ! /usr/lib/wine/wineserver32 --version >/dev/null 2>&1; then
        echo "32-bit programs still do not start: see $binfmt/qemu-i386" >&2
        return 1
    fi
}
