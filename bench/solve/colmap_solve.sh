#!/usr/bin/env bash
# The peer's solve of the solve benchmark (run.sh, sweep.sh): Debian's COLMAP on a folder of
# frames, as a user would run it from the command line on the CPU with 2 threads: feature
# extraction (one SIMPLE_RADIAL camera for all frames, so its k1 is estimated), sequential
# matching, the incremental mapper; the model with the most images is written as text to
# WORK/txt for solve_compare --colmap.
#
#   bench/solve/colmap_solve.sh FRAMES_DIR WORK LOG
#
# Exit code 0 when WORK/txt holds a model, 1 when COLMAP found none (LOG says why).
set -uo pipefail
frames=$1 work=$2 log=$3
export QT_QPA_PLATFORM=offscreen
rm -rf "$work"
mkdir -p "$work/sparse" "$work/txt"
{
  colmap feature_extractor --database_path "$work/db.db" --image_path "$frames" \
    --ImageReader.single_camera 1 --ImageReader.camera_model SIMPLE_RADIAL \
    --SiftExtraction.use_gpu 0 --SiftExtraction.num_threads 2 &&
    colmap sequential_matcher --database_path "$work/db.db" \
      --SiftMatching.use_gpu 0 --SiftMatching.num_threads 2 &&
    colmap mapper --database_path "$work/db.db" --image_path "$frames" \
      --output_path "$work/sparse" --Mapper.num_threads 2
} >"$log" 2>&1
# The model with the most images.
best=$(for m in "$work"/sparse/*/; do
  [ -f "$m/images.bin" ] && echo "$(stat -c %s "$m/images.bin") $m"
done | sort -n | tail -1 | cut -d' ' -f2)
[ -n "$best" ] && colmap model_converter --input_path "$best" --output_path "$work/txt" \
  --output_type TXT >>"$log" 2>&1
