// SaveCamPathCollada: the camera path, its optics and the 3D points as a COLLADA 1.4
// document (".dae", Y up).
//
// The document's world is the tracking system turned by 180 degrees about X. The camera
// node "Camera" sits in a frame node "CameraFrame" turned by -90 degrees about X, whose Z
// axis is the world's up, and, where the path needs it, further by Rz(phi) Ry(theta)
// (whole degrees, two more static rotate elements). The camera node carries the centre in
// that frame (translate (Cx, Cz, -Cy) with Z up, the world's (Cx, -Cy, -Cz)), then
// rotations about Z, Y and X in degrees: the camera's world rotation Ry(-pan) Rx(tilt)
// Rz(-roll) seen from the frame, taken apart as Rz Ry Rx, the one order that readers
// composing the elements in node order and Blender's importer (one XYZ Euler per node)
// agree on, and keyed by ShortTurnKeys. Interpolated channels stray from the shortest turn
// between keys most where the camera's image right nears the frame's Z axis (the middle
// angle near a quarter turn). The frame is the one whose channels stray least halfway
// between keys (directions of its Z 15 degrees apart, then refined to a degree); it keeps
// Z up, where the pan is the outer angle, unless another strays less by more than 0.005
// degrees, so that a roll through +-90 degrees, which puts the image right along the up
// axis, turns the short way too. Five animations drive the rotations,
// the translation and the camera's horizontal field of view
// (degrees; 180 for a focal length of 0), one key per camera at its image index / fps
// seconds (single precision), so that an export of part of the shot keeps its place on the
// footage, LINEAR between keys. The camera's own <xfov>, which importers that drop its keys
// read, is the solved path's (SaveCamPath::LensCamera). The format has no frame rate: a
// reader places the keys at its own. The points are
// nodes "auto_i" at (x, -y, -z) under "PointCloudNode". Lengths stay in mm although the asset
// declares centimetres, as importers of earlier exports expect. Every number is fixed with six
// decimals, in the classic locale; names are XML-escaped.
//
// The user's objects (SetSceneObjects; save_cam_path_collada_objects.h) follow as polygon
// meshes: a geometry per mesh (untransformed vertices, a polygon list) and a node per mesh
// with its transform as a matrix (y and z rows negated at the top), nested as the objects
// are. When some mesh is textured, each textured object adds an image (a PNG file
// "<base>_<k>.png" beside the document, k counting from 0 in every export), an effect and
// a material, bound in its node. Ids are XML names unique in the document: an object's id
// is its name, with "_<n>" appended when the name is taken. Without meshes the document
// holds no geometry library (an empty one is invalid).
//
// Failures: an empty camera list (no file), a file that cannot be created or a write that
// fails, and a texture file that cannot be written (the document is complete) are logged
// at level 2 and give false.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <unordered_map>

#include "export/save_cam_path.h"
#include "export/xml_text.h"

class NHSObject;

class SaveCamPathCollada : public SaveCamPath {
 public:
  SaveCamPathCollada(const char* directory, const char* file_name)
      : SaveCamPath(directory, file_name) {}

  bool Export(const CameraList& cameras, const PointList& points) override;

  // The XML declaration, the opening root element and the asset block.
  static void WriteHeader(std::ostream& out);
  // One point light with id and name `name` (escaped).
  static void WriteLight(std::ostream& out, const std::string& name);

  // The walks over an object tree, each in pre-order (an object, then its children from the
  // first): per object with a texture its image (the PNG file written beside the document,
  // the image counter advanced), its effect and its material; per polygon mesh its
  // geometry and its node (indented by tabs; children's nodes inside it; a bound material
  // only with with_materials, i.e. when the material library was written; the matrix is
  // the object's transform, with its y and z rows negated unless the node is nested in a
  // mesh's node). Ids are those Export assigned, else the objects' names.
  void WriteImages(std::ostream& out, const NHSObject& object);
  void WriteEffects(std::ostream& out, const NHSObject& object) const;
  void WriteMaterials(std::ostream& out, const NHSObject& object) const;
  void WriteGeometries(std::ostream& out, const NHSObject& object) const;
  void WriteMeshNodes(std::ostream& out, const NHSObject& object, bool with_materials, int tabs = 4,
                      bool nested = false) const;

  // The number of texture files written (or tried) in this export.
  uint32_t GetImageCounter() const { return image_counter_; }

 private:
  // Gives every object under root its id: XmlName of its name, or the first of name_1,
  // name_2, ... whose derived ids (geometry, sources, texture, ...) meet none in `taken`.
  void AssignObjectIds(const NHSObject& root, std::set<std::string>& taken);
  std::string ObjectId(const NHSObject& object) const;
  // The output path's directory and file name, split at its last '/' or '\\' (a path
  // given in Windows form keeps it); returns that separator, '/' when there is none.
  char SplitOutputPath(std::string* directory, std::string* file) const;
  // The texture file name "<base>_<counter>.png" and its path beside the document.
  std::string TextureFileName() const;
  std::string TexturePath(const std::string& file_name) const;

  uint32_t image_counter_ = 0;
  bool textures_written_ = true;
  std::unordered_map<const NHSObject*, std::string> object_ids_;
};

// The creation moment (CreationTime) in local time as "%Y-%m-%dT%H:%M:%S" into `text`;
// false, `text` untouched, when the time is not available.
bool FormatIsoDateTime(std::string& text);
