// A job's frames found again at another size: the same pictures, scaled (a shot rendered
// or delivered at twice the size). Every 2D value of the job (the frames' cameras in
// pixels, their features and anchors, the masks, reference lines and gizmos, the measured
// errors) is brought to the new size, so the tracks lie on the same picture content and
// the solved scene projects where it did; the 3D scene, the cameras' poses and their
// focal lengths and sensors in mm stay as they were.
#pragma once

#include <string>

#include "tracking/job/camera_tracking_manager.h"

// The scale that takes frames of from_width x from_height to width x height, when both
// sides scale alike (the same picture at another size), else 0.
double UniformFrameScale(int from_width, int from_height, int width, int height);

// Why the job's 2D values cannot be brought to width x height (the sizes do not scale
// alike, a size is not positive, or a camera measures its lens distortion in pixels, whose
// coefficients scale differently from model to model); empty when they can, or when the
// first frame has that size already.
std::string FrameScaleProblem(const CameraTrackingManager& job, int width, int height);

// Brings every 2D value of job from the size of its first frame to width x height (see
// above); the map measures its error again. False, with job unchanged and why set to
// FrameScaleProblem (a level-2 line too), when they cannot be. True without a change at
// the same size.
bool ScaleJobFrames(CameraTrackingManager& job, int width, int height, std::string* why);
