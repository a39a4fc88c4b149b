/*
 * Runs the generic object restore with a handler that claims a single field and gathers its texts
 * in reading order.
 */
#include "tracking/storage/object_texts.h"

#include "foundation/project/data_base.h"
#include "foundation/project/data_base_in.h"

namespace {

class ObjectTexts : public DataBase {
 public:
  ObjectTexts(const ProjectKey& key, size_t limit) : key_(key), limit_(limit) {}
  std::vector<std::string> texts;
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (!in.IsField(key, key_)) return false;
    texts.push_back(in.GetText(limit_));
    return true;
  }

 private:
  const ProjectKey& key_;
  size_t limit_;
};

}  // namespace

std::vector<std::string> ReadObjectTexts(DataBaseIn& in, const ProjectKey& key, size_t limit) {
  ObjectTexts object(key, limit);
  object.RestoreObject(in);
  // A member of a local is not moved on return by itself; without std::move the list would be
  // copied.
  return std::move(object.texts);
}
