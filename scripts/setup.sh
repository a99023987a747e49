# Sourced by ./run and ./test: installs the Debian packages a step needs when they are missing.

brantor_apt_install() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

brantor_install_build_tools() {
    brantor_apt_install cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev \
        libinih-dev mingw-w64 g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 icoutils python3
}

brantor_install_wine() {
    brantor_apt_install wine64 wine xvfb xauth
}
