#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Both README commands use this one list. Nothing is installed when every
# package is already present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  clang-16 libclang-rt-16-dev
  # libraries
  libasio-dev libfmt-dev libc-ares-dev libssl-dev libopus-dev libwebrtc-audio-processing-dev portaudio19-dev
  libsecret-1-dev
  # the window: Dear ImGui with its backends, GLFW, OpenGL, stb_image, the fonts built into the program
  libimgui-dev libglfw3-dev libgl-dev libstb-dev fonts-dejavu-core
  # tests and benchmarks: reference implementations and fixture tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev libosip2-dev libsofia-sip-ua-dev libspandsp-dev libspeexdsp-dev
  sox libsox-fmt-all libxml2-utils desktop-file-utils
  # keeps every core busy while the tests run, to show they hold under load
  stress-ng
  # real peers started by the tests, on loopback only
  dnsmasq-base kamailio baresip-core coturn sip-tester iproute2
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils tshark gnome-keyring dbus
  # an X server for the window's tests, with software OpenGL, and its tools
  xvfb x11-utils xdotool imagemagick libgl1-mesa-dri libx11-dev libxdamage-dev
  # the file dialog the window opens (tests drive the real one)
  zenity
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

# Keep package scripts from starting system services (servers we install are
# started by the tests themselves, on loopback).
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  created_policy=1
fi
trap '[ $created_policy -eq 1 ] && rm -f /usr/sbin/policy-rc.d' EXIT

echo "install-deps: installing ${#missing[@]} missing packages (a first install takes a few minutes)"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
