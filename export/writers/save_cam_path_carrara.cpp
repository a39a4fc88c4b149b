/*
 * Writes the camera path and the points as nested keyword blocks. Export opens the file through
 * the base class, takes the size and the index range from the first and last cameras, then writes
 * one key per camera and one block per point. A small block writer holds the depth, so the order
 * of its Open and Close calls alone makes the nesting.
 */
#include "export/writers/save_cam_path_carrara.h"

#include <fstream>
#include <string>

#include "export/writer_support.h"
#include "foundation/runtime/product_info.h"

namespace {

// Lines at the current depth: Open adds a level after its line, Close removes one before.
class BlockWriter {
 public:
  explicit BlockWriter(std::ofstream& out) : out_(out) {}
  // Writes the indent only; the caller ends the line.
  std::ostream& Line() { return out_ << std::string(size_t(depth_), ' '); }
  void Open(const char* keyword) {
    Line() << keyword << " {\n";
    depth_ += 2;
  }
  // The depth drops first, so the brace lines up with its keyword. Each Close needs its Open: a
  // negative depth would become a huge string size.
  void Close() {
    depth_ -= 2;
    Line() << "}\n";
  }

 private:
  std::ofstream& out_;
  int depth_ = 0;
};

}  // namespace

bool SaveCamPathCarrara::Export(const CameraList& cameras, const PointList& points) {
  std::ofstream out;
  if (!StartExport("SaveCamPathCarrara", cameras, out)) return false;

  const FeatureImage& first = *cameras.front();
  const int first_index = first.GetImageIndex();
  const int last_index = cameras.back()->GetImageIndex();
  BlockWriter block(out);
  block.Open((ProductInfo::GetMakerName() + "_Export").c_str());
  block.Open("Imag");
  block.Line() << "Came \"" << GetCameraName() << "\"\n";
  block.Line() << "Apth \n";
  block.Line() << "Rpth \n";
  block.Line() << "Size " << first.GetWidth() << ',' << first.GetHeight() << '\n';
  block.Line() << "AspK \n";
  block.Line() << "Rate " << GetRoundedFramesPerSecond() << '\n';
  // Counts indices, not cameras: 10 to 20 gives 11 even with two keys. Widened before subtracting,
  // so distant indices cannot overflow an int.
  block.Line() << "Leng " << static_cast<long long>(last_index) - first_index + 1 << '\n';
  block.Line() << "Rang " << first_index << ',' << last_index << '\n';
  block.Line() << "Aper \n";
  block.Close();

  block.Open("Obje");
  block.Line() << "Name \n";
  block.Line() << "Came 1\n";
  block.Open("Path");
  // Keys at image indices, inside "Rang", so a part of the shot keeps its frames.
  const std::vector<vm::Vector3> keys = ShortTurnAngles(cameras);
  // Relies on one angle entry per camera, in the same order.
  for (size_t k = 0; k < cameras.size(); ++k) {
    const vm::Vector3& c = cameras[k]->GetC();
    const vm::Vector3& a = keys[k];
    block.Line() << "PKey " << cameras[k]->GetImageIndex() << ',' << c.x << ',' << -c.y << ','
                 << c.z << ',' << a.x << ',' << -a.y << ',' << -a.z << '\n';
  }
  block.Close();
  block.Open("Zoom");
  block.Line() << "FKey \n";
  block.Close();
  for (size_t j = 0; j < points.size(); ++j) {
    const vm::Vector3& p = points[j];
    block.Open("Trak");
    block.Line() << "Name \"AutoFeature_" << j << "\"\n";
    block.Line() << "WPos " << p.x << ',' << -p.y << ',' << p.z << '\n';
    block.Close();
  }
  block.Close();
  block.Close();
  return FinishExport("SaveCamPathCarrara", out);
}
