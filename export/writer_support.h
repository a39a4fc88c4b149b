// Small pieces that several camera-path writers share: the moment stamped into a file's
// header, the frame rate as its decimal text names it, the horizontal field of view, the
// angle keys that turn the short way, and image files written as a whole.
//
// Writers take the time once, when they open their file. Tests fix it so that whole
// files can be compared byte for byte; nothing else sets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/numeric/fixed_matrix.h"
#include "foundation/numeric/fixed_vector.h"

class PerspectiveCamera;

// Now, or the moment fixed by SetCreationTimeForTest.
std::time_t CreationTime();
// Fixes the moment CreationTime returns; 0 returns to the clock. Not thread-safe: for tests.
void SetCreationTimeForTest(std::time_t moment);

// The frame rate a job stores in single precision as the double its decimal text names
// (29.97f gives 29.97, not 29.969999313...), so that times computed from it match the
// rates users type.
double FrameRateFromSingle(float rate);

// The full horizontal angle of view in degrees, 114.59155902616465 x atan(sx x width /
// (2 x focal)) with the width in whole pixels; 180 for a focal length of 0.
double HorizontalFieldOfViewDegrees(const PerspectiveCamera& camera);

// Writes a picture of 32-bit pixels (rows `stride` pixels apart) as an image file of the
// image library's format id with 24 bits per pixel. The file is written under a temporary
// name beside path and takes path's place only when every row was written, so a failure
// leaves an earlier file as it was. 0, or the library's error code (-1 when the temporary
// file cannot be made or cannot take path's place).
int32_t WriteImageFile(const std::string& path, int32_t format, const uint32_t* pixels,
                       size_t stride, int32_t width, int32_t height);

// `angle` (degrees) moved by whole turns to within half a turn of `to`: readers
// interpolate keyed angles themselves, so a key written this way from its predecessor
// never sends the camera the long way round.
double NearestByWholeTurns(double angle, double to);

// Euler angles (degrees) turned about three different axes, `middle` (0, 1 or 2 for x, y
// or z) the one turned second: of the triples that give the same rotation, the one nearest
// `to` (least sum of squared differences). They are the triple with whole turns on any
// angle and the other solution, the two outer angles plus half a turn and the middle one
// half a turn minus itself, whatever the order of the axes. Channels written negated or
// offset by half a turn keep both rules, so a writer passes its own channels.
vm::Vector3 NearestEquivalentAngles(const vm::Vector3& angles, const vm::Vector3& to, int middle);

// The Euler angle keys (degrees) of one camera in order, for readers that interpolate each
// channel linearly. A triple (a, b, c) turns about three different axes, b (the middle
// angle) second, in an order where a quarter turn of b brings the inner axis onto the
// outer one's opposite: pan, tilt, roll as Ry(pan) Rx(tilt) Rz(roll), and x, y, z as
// Rz(z) Ry(y) Rx(x). There, at b = +90 degrees only a - c is fixed and at b = -90 only
// a + c: the decomposition's singular point, where a decomposer splits that free angle as
// it likes.
// The first key comes as it is, each later one as the nearest of its rotation's triples to
// the key before (NearestEquivalentAngles), so that the camera turns the short way. Keys on
// the singular point (b within 1e-7 radians of it) take the free angle from their
// neighbours: a run of them continues the key before and shares out, key by key, the step
// to the key after it (a run at the start takes the key after's split, one at the end keeps
// the key before's), so that the channels pass through such keys as smoothly as through
// the keys around them instead of stepping by whatever the decomposer chose. Moving a key
// along its free angle there turns its camera by at most about 2e-7 radians.
std::vector<vm::Vector3> ShortTurnKeys(const std::vector<vm::Vector3>& angles);

// A turn as a unit quaternion: w the cosine of half the angle, (x, y, z) the axis times
// its sine. q and -q are the same turn.
struct Quaternion {
  double w, x, y, z;
};

// The unit quaternion of the rotation matrix m (m[r][c], turning column vectors), w >= 0;
// stable for every angle, half turns included. m need only be close to a rotation.
Quaternion RotationQuaternion(const Matrix3x3& m);

// The quaternion keys of one camera in order: the first as it comes, each later one given
// the sign that puts it in the hemisphere of the key before (the same turn), so that a
// reader blending the four numbers turns the camera the short way between keys.
class SameHemisphereKeys {
 public:
  Quaternion Next(const Quaternion& q);

 private:
  bool started_ = false;
  Quaternion previous_{};
};
