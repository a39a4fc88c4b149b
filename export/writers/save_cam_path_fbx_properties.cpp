// The fixed property lines of the FBX models.
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "export/writers/save_cam_path_fbx.h"

namespace {

// One row of a property table: every name of the '|'-separated list gets its own line
// with the row's type, flags and value. A null value (object properties) writes no comma.
struct PropertyRow {
  // The names go out in list order, so "RotationMin|RotationMax" gives two lines that differ only
  // in the name.
  const char* names;
  const char* type;
  const char* flags;
  // Either fixed text or one of the marker arrays below. WriteValue tells them apart by address,
  // not by content, so a row has to refer to the marker array itself; a string literal with the
  // same characters isn't guaranteed to match and could be written out as it stands.
  const char* value;
};

// Marks the values that follow the solve (see `SaveCamPathFBX::CameraOptics`).
const char kRotationOrder[] = "<rotation order>";
const char kRotationActive[] = "<rotation active>";
const char kFieldOfView[] = "<field of view>";
const char kFocalLength[] = "<focal length>";
const char kAspectW[] = "<width>";
const char kAspectH[] = "<height>";
const char kPixelAspect[] = "<pixel aspect>";
// LensOptics computes this as ten times the scene's reach, but at least 1000: a reach of 50 gives
// 1000, a reach of 250 gives 2500.
const char kFarPlane[] = "<far plane>";
const char kFilmWidth[] = "<film width>";
const char kFilmHeight[] = "<film height>";
// Has no field in CameraOptics; WriteValue derives it from the film size. With pixels of 0.01 mm
// and an image of 720 x 576 the film is about 0.2835 x 0.2268 inches, so the ratio is 1.25.
const char kFilmAspect[] = "<film aspect>";

// Every model starts with this block, written without optics. Only the two rotation markers are
// therefore resolved here; a lens marker placed in this table would appear literally in the file.
// Rows are written in table order.
const PropertyRow kTransformBlock[] = {
    {"QuaternionInterpolate", "bool", "", "0"},
    {"Visibility", "Visibility", "A+", "1"},
    {"Lcl Translation", "Lcl Translation", "A+",
     "0.000000000000000,0.000000000000000,0.000000000000000"},
    {"Lcl Rotation", "Lcl Rotation", "A+", "0.000000000000000,0.000000000000000,0.000000000000000"},
    {"Lcl Scaling", "Lcl Scaling", "A+", "1.000000000000000,1.000000000000000,1.000000000000000"},
    {"RotationOffset|RotationPivot|ScalingOffset|ScalingPivot", "Vector3D", "", "0,0,0"},
    {"TranslationActive", "bool", "", "0"},
    {"TranslationMin|TranslationMax", "Vector3D", "", "0,0,0"},
    {"TranslationMinX|TranslationMinY|TranslationMinZ|TranslationMaxX|TranslationMaxY|"
     "TranslationMaxZ",
     "bool", "", "0"},
    {"RotationOrder", "enum", "", kRotationOrder},
    {"RotationSpaceForLimitOnly", "bool", "", "0"},
    {"AxisLen", "double", "", "10"},
    {"PreRotation|PostRotation", "Vector3D", "", "0,0,0"},
    {"RotationActive", "bool", "", kRotationActive},
    {"RotationMin|RotationMax", "Vector3D", "", "0,0,0"},
    {"RotationMinX|RotationMinY|RotationMinZ|RotationMaxX|RotationMaxY|RotationMaxZ", "bool", "",
     "0"},
    {"RotationStiffnessX|RotationStiffnessY|RotationStiffnessZ|MinDampRangeX|MinDampRangeY|"
     "MinDampRangeZ|MaxDampRangeX|MaxDampRangeY|MaxDampRangeZ|MinDampStrengthX|"
     "MinDampStrengthY|MinDampStrengthZ|MaxDampStrengthX|MaxDampStrengthY|MaxDampStrengthZ|"
     "PreferedAngleX|PreferedAngleY|PreferedAngleZ",
     "double", "", "0"},
    {"InheritType", "enum", "", "0"},
    {"ScalingActive", "bool", "", "0"},
    {"ScalingMin|ScalingMax", "Vector3D", "", "1,1,1"},
    {"ScalingMinX|ScalingMinY|ScalingMinZ|ScalingMaxX|ScalingMaxY|ScalingMaxZ", "bool", "", "0"},
    {"GeometricTranslation|GeometricRotation", "Vector3D", "", "0,0,0"},
    {"GeometricScaling", "Vector3D", "", "1,1,1"},
    {"LookAtProperty|UpVectorProperty", "object", "", nullptr},
    {"Show|NegativePercentShapeSupport", "bool", "", "1"},
    {"DefaultAttributeIndex", "int", "", "0"},
};

// The optics follow the solved path's lens: the vertical field of view (the angle the aperture
// mode 2 reads), the focal length, the image size and pixel aspect, the film back beside
// the lens and a far plane beyond the scene; the rest are the format's usual defaults.
const PropertyRow kCameraLines[] = {
    {"Color", "Color", "A", "0.8,0.8,0.8"},
    {"Size", "double", "", "100"},
    {"Look", "enum", "", "1"},
    {"Roll", "Roll", "A+", "0"},
    {"FieldOfView", "FieldOfView", "A+", kFieldOfView},
    {"FieldOfViewX|FieldOfViewY", "FieldOfView", "A+", "1"},
    {"FocalLength", "Real", "A+", kFocalLength},
    {"OpticalCenterX|OpticalCenterY", "Real", "A+", "0.000000"},
    {"BackgroundColor", "Color", "A+", "0,0,0"},
    {"TurnTable", "Real", "A+", "0"},
    {"DisplayTurnTableIcon", "bool", "", "1"},
    {"Motion Blur Intensity", "Real", "A+", "1"},
    {"UseMotionBlur", "bool", "", "0"},
    {"UseRealTimeMotionBlur", "bool", "", "1"},
    {"ResolutionMode", "enum", "", "0"},
    {"ApertureMode", "enum", "", "2"},
    {"GateFit|CameraFormat", "enum", "", "0"},
    {"AspectW", "double", "", kAspectW},
    {"AspectH", "double", "", kAspectH},
    {"PixelAspectRatio", "double", "", kPixelAspect},
    {"UseFrameColor", "bool", "", "0"},
    {"FrameColor", "ColorRGB", "", "0.3,0.3,0.3"},
    {"ShowName|ShowGrid", "bool", "", "1"},
    {"ShowOpticalCenter", "bool", "", "0"},
    {"ShowAzimut", "bool", "", "1"},
    {"ShowTimeCode", "bool", "", "0"},
    {"NearPlane", "double", "", "0.100000"},
    {"FarPlane", "double", "", kFarPlane},
    {"FilmWidth", "double", "", kFilmWidth},
    {"FilmHeight", "double", "", kFilmHeight},
    {"FilmAspectRatio", "double", "", kFilmAspect},
    {"FilmSqueezeRatio", "double", "", "1"},
    {"FilmFormatIndex", "enum", "", "0"},
    {"ViewFrustum", "bool", "", "1"},
    {"ViewFrustumNearFarPlane", "bool", "", "0"},
    {"ViewFrustumBackPlaneMode", "enum", "", "2"},
    {"BackPlaneDistance", "double", "", "100"},
    {"BackPlaneDistanceMode", "enum", "", "0"},
    {"ViewCameraToLookAt", "bool", "", "1"},
    {"LockMode|LockInterestNavigation|FitImage|Crop", "bool", "", "0"},
    {"Center|KeepRatio", "bool", "", "1"},
    {"BackgroundMode", "enum", "", "0"},
    {"BackgroundAlphaTreshold", "double", "", "0.5"},
    {"ForegroundTransparent", "bool", "", "1"},
    {"DisplaySafeArea", "bool", "", "0"},
    {"SafeAreaDisplayStyle", "enum", "", "1"},
    {"SafeAreaAspectRatio", "double", "", "1.250000"},
    {"Use2DMagnifierZoom", "bool", "", "0"},
    {"2D Magnifier Zoom", "Real", "A+", "100"},
    {"2D Magnifier X|2D Magnifier Y", "Real", "A+", "50"},
    {"CameraProjectionType", "enum", "", "0"},
    {"UseRealTimeDOFAndAA|UseDepthOfField", "bool", "", "0"},
    {"FocusSource", "enum", "", "0"},
    {"FocusAngle", "double", "", "3.5"},
    {"FocusDistance", "double", "", "200"},
    {"UseAntialiasing", "bool", "", "0"},
    {"AntialiasingIntensity", "double", "", "0.77777"},
    {"UseAccumulationBuffer", "bool", "", "0"},
    {"FrameSamplingCount", "int", "", "7"},
};

// Holds only fixed text, so it needs neither a rotation order nor optics. The camera table begins
// with the same three rows.
const PropertyRow kMeshLines[] = {
    {"Color", "Color", "A", "0.8,0.8,0.8"},
    {"Size", "double", "", "100"},
    {"Look", "enum", "", "1"},
};

// The text of a row's value: its fixed text, or the solve's value it marks.
void WriteValue(std::ostream& out, const char* value, int rotation_order,
                const SaveCamPathFBX::CameraOptics* optics) {
  // These comparisons are between pointers. The rotation markers have to be tested before the
  // check for null optics, because the transform block that uses them is written without optics
  // and would otherwise print the marker text.
  if (value == kRotationOrder) {
    out << rotation_order;
  } else if (value == kRotationActive) {
    // Readers apply a rotation order only while the rotation properties are active.
    out << (rotation_order != 0 ? 1 : 0);
  } else if (optics == nullptr) {
    out << value;
  } else if (value == kFieldOfView) {
    out << optics->vertical_field_of_view;
  } else if (value == kFocalLength) {
    out << optics->focal_length;
  } else if (value == kAspectW) {
    out << optics->width;
  } else if (value == kAspectH) {
    out << optics->height;
  } else if (value == kPixelAspect) {
    out << optics->pixel_aspect;
  } else if (value == kFilmWidth) {
    out << optics->film_width;
  } else if (value == kFilmHeight) {
    out << optics->film_height;
  } else if (value == kFilmAspect) {
    // A film height of 0, from an image height or pixel size of 0, gives the neutral ratio 1
    // instead of a division by zero.
    out << (optics->film_height > 0.0 ? optics->film_width / optics->film_height : 1.0);
  } else if (value == kFarPlane) {
    // Six decimals like the near plane, without touching the stream's number form.
    std::ostringstream far;
    // A new stream takes the global locale, which may use a decimal comma; the comma separates
    // fields in a property line, so the classic locale is set before the number is written.
    far.imbue(std::locale::classic());
    far << std::fixed << std::setprecision(6) << optics->far_plane;
    out << far.str();
  } else {
    out << value;
  }
}

// Taking the table by reference to an array lets the compiler deduce its length, so the tables
// need no closing row. A plain pointer to rows wouldn't be accepted.
template <size_t n>
void WriteRows(std::ostream& out, const char* tabs, const PropertyRow (&rows)[n],
               int rotation_order = 0, const SaveCamPathFBX::CameraOptics* optics = nullptr) {
  for (const PropertyRow& row : rows) {
    const char* name = row.names;
    while (true) {
      const char* end = std::strchr(name, '|');
      // For "Show|NegativePercentShapeSupport" the first pass finds the bar at offset 4 and writes
      // "Show"; the second finds no bar, takes the rest of the string and ends the loop after its
      // line.
      const size_t length = end != nullptr ? size_t(end - name) : std::strlen(name);
      out << tabs << "Property: \"";
      // Written by length because the name inside a list ends at a bar, not at a terminating null.
      out.write(name, std::streamsize(length));
      out << "\", \"" << row.type << "\", \"" << row.flags << '"';
      // A null value also has to be kept from WriteValue, which would stream it as a string. The
      // line then ends after the quoted flags, as for LookAtProperty.
      if (row.value != nullptr) {
        out << ',';
        WriteValue(out, row.value, rotation_order, optics);
      }
      out << '\n';
      if (end == nullptr) break;
      name = end + 1;
    }
  }
}

}  // namespace

// Leaves the Properties60 block open. In Export the camera and the mesh add their own lines next,
// and WriteModelTail closes the block, so the calls have to stay in that order.
void SaveCamPathFBX::WriteModelProperties(std::ostream& out, int rotation_order) {
  out << "\t\tProperties60:  {\n";
  WriteRows(out, "\t\t\t", kTransformBlock, rotation_order);
}

// The rotation order of 0 passed here has no effect, since the camera table holds no rotation
// marker; the camera's real order goes out with WriteModelProperties. The optics are only read
// during the call.
void SaveCamPathFBX::WriteCameraProperties(std::ostream& out, const CameraOptics& optics) {
  WriteRows(out, "\t\t", kCameraLines, 0, &optics);
}

// Called between WriteModelProperties and WriteModelTail, like the camera's lines, because it
// neither opens nor closes the property block.
void SaveCamPathFBX::WriteMeshProperties(std::ostream& out) {
  WriteRows(out, "\t\t\t", kMeshLines);
}
