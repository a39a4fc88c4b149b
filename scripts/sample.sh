# shellcheck shell=bash disable=SC2034 # sourced: the callers read these
# The sample every script renders, ./run.sh's: a room pan whose centre travels two units
# sideways, 640 x 360 at a focal length of 500 px. Its tracks fix the focal length (0.25 %),
# so a free-motion solve vouches for it; the generated free-motion shot turns too little for
# that. Sourced from the repository's root; the frame count is the caller's.
kalvex_sample_width=640
kalvex_sample_height=360
kalvex_sample=(--shot=pan --travel=2 "--width=$kalvex_sample_width"
  "--height=$kalvex_sample_height" --focal=500)
