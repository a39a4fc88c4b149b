// The 2D features' covariances in a project ("FP2DCov" in "CTrackMgr"). The format's
// feature record holds a feature's position and flags but not the covariance the tracker
// measured for it, by which the bundle adjustments weigh it (FP2D_FLAG_COVARIANCE): without
// it a loaded project would be refined with other weights than the one the run left.
//
// One "Img" text per written image, in the written order, with one entry per written
// feature (anchors have none): "." for a feature without FP2D_FLAG_COVARIANCE or with the
// covariance a feature is made with (1, 0, 1: so a project read from a file without the
// object writes none again), "=" for one
// whose covariance is its predecessor's (a track keeps the covariance it started with),
// else the three covariance values (xx, xy, yy) as the 8 hexadecimal digits of their
// single-precision bits. Readers that do not know the object skip it; its texts hold no
// byte equal to a binary object mark.
#pragma once

#include <string>
#include <vector>

#include "foundation/runtime/shared_ptr.h"

class DataBaseIn;
class DataBaseOut;
class FeatureImage;

// Writes the object for the non-null images (nothing when no feature has a covariance).
void WriteFeatureCovariances(DataBaseOut& out, const std::vector<const FeatureImage*>& images);

// Reads the object's texts (one per image, in order).
std::vector<std::string> ReadFeatureCovariances(DataBaseIn& in);

// Gives the images' features the stored covariances, once the tracks are linked: texts[k]
// belongs to the k-th non-null image. Refused, each with a warning (level 2), the features
// keeping what they hold (the default weight of a read feature): every text when their
// number is not the images' (no texts at all: a project without the object, no warning);
// an image's whole text when it does not fit its features (another length, a "=" without
// a predecessor with a covariance, no hexadecimal number); an entry that is no covariance
// (not finite, not positive definite, or with an inverse that is not, all in single
// precision: a determinant that overflows would leave a weight of 0). Returns the features
// set.
int ApplyFeatureCovariances(const std::vector<std::string>& texts,
                            const std::vector<SharedPtr<FeatureImage>>& images);
