#!/usr/bin/env bash
# Installs with apt-get every Debian package that Quelmar's build, the program and its tests need.
# Idempotent: quiet and quick when everything is already present. Runs as root or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  clang-19 libclang-rt-19-dev clang-format-19
  # libraries
  libimgui-dev libglfw3-dev libgl-dev libx11-dev libxtst-dev
  libpng-dev libturbojpeg0-dev libopenjp2-7-dev libstb-dev libfreetype-dev libicu-dev
  portaudio19-dev libasound2-plugins libserialport-dev libcurl4-openssl-dev
  nlohmann-json3-dev libpugixml-dev libsndfile1-dev libfftw3-dev
  libopus-dev libogg-dev libfec-dev libfmt-dev libsecret-1-dev libssl-dev
  libnotify-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts
  fonts-dejavu-core fonts-symbola
  # program helpers
  xdg-utils zenity libnotify-bin xclip file shared-mime-info
  trustedqsl  # tqsl, which signs and sends the LoTW uploads (never run by the tests)
  # tests: window, audio, rig, keyring, tools
  xvfb xdotool x11-utils imagemagick
  pulseaudio pulseaudio-utils alsa-utils
  libhamlib-utils socat flrig
  gnome-keyring dbus dbus-x11 libsecret-tools
  dunst  # a notification server for the desktop-notification tests
  sox sndfile-programs openssl
  tzdata  # the zone rules of the local-time tests (Europe/Paris)
  opus-tools  # opusinfo, opusenc, opusdec: peers of the voice message tests
  python3 python3-numpy python3-sgp4 python3-skyfield
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps : il faut être root ou disposer de sudo pour installer : ${missing[*]}" >&2
  exit 1
fi

echo "install-deps : installation de ${#missing[@]} paquet(s) : ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
