#!/usr/bin/env bash
# Sets up a fresh machine, builds Veltra and runs one job.
#
#   scripts/quickstart.sh example   install what is missing, build, run the fire example scene
#   scripts/quickstart.sh test      install what is missing, build, run every test
#   scripts/quickstart.sh build     install what is missing, build
#
# Installs with apt-get (as root, or through sudo when it is there). Set VELTRA_SKIP_INSTALL=1
# to use what is already installed. The build goes to build/ (VELTRA_BUILD_DIR overrides it);
# the example's pictures to veltra-out/fire/ (VELTRA_OUT overrides it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELTRA_BUILD_DIR:-$here/build}
jobs=${VELTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}

packages=(cmake g++ make pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libpng-dev libassimp-dev libcli11-dev libgif-dev
          libopenvdb-dev libboost-iostreams-dev libmpfr-dev
          # The Python package veltra (python/) and its tests, with Debian's python3.
          python3 python3-dev python3-numpy python3-pytest pybind11-dev)

install_packages() {
  [ "${VELTRA_SKIP_INSTALL:-0}" = 1 ] && return 0
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # The viewer page is built with Node.js and npm; any install of them will do.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # Packages with daemons (munge, slurmd, slurmctld) start them from their install scripts
  # where there is an init system; the tests run private ones instead. A policy-rc.d that
  # refuses every start, there only while apt runs, keeps the system's own from starting.
  local policy=/usr/sbin/policy-rc.d made=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Left by scripts/quickstart.sh while it installs; remove when no install runs.\nexit 101\n' |
      "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 0755 "$policy"
    made=1
    trap "${sudo[*]} rm -f $policy" EXIT  # also when the install fails
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ "$made" = 1 ]; then
    "${sudo[@]}" rm -f "$policy"
    trap - EXIT
  fi
}

# Builds the targets named (every target when none is), optimised as users build it: CI tests
# this configuration.
configure_and_build() {
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$build" -j "$jobs" "${targets[@]}"
}

case "${1:-}" in
  example)
    install_packages
    configure_and_build veltra-host  # and the module it loads; the tests build with "test"
    out=${VELTRA_OUT:-$here/veltra-out/fire}
    "$build/veltra-host" run "$here/examples/fire/scene.json" --out "$out"
    echo
    echo "Open the pictures: $out/frame_0060.png (all four views), $out/contact_sheet.png,"
    echo "$out/animation.gif and $out/render_frame_0060.png (the gas through the opacity texture)"
    echo "Turn the run around in a browser: $out/viewer.html"
    echo "Light and render the gas elsewhere: $out/Burner_0060.vdb (OpenVDB) and $out/Burner_0060.ply (points),"
    echo "into Blender: blender -b --python $here/scripts/blender/veltra_import.py -- $out --render 60"
    echo "(docs/exports.md: Blender, Houdini, ParaView, MeshLab; axes, units, colour space)"
    echo "Edit examples/fire/scene.json and run it again: $build/veltra-host run examples/fire/scene.json"
    ;;
  test)
    packages+=(chromium)  # the viewer page's tests run in headless Chromium
    # The Slurm scheduler's tests start a private one-node cluster (scripts/slurm-test-cluster.sh).
    packages+=(slurm-wlm munge)
    # The Blender import script's test imports and renders the fire example in Debian's Blender.
    packages+=(blender)
    install_packages
    configure_and_build
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    ;;
  build)
    install_packages
    configure_and_build
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
