/*
 * Keeps the history as two deques of owned pointers, with the next command to undo or redo at the
 * back of each. Move carries a command from one to the other, and Push, Clear and GiveBackHistory
 * delete those that drop out. The saved state is only a count of done commands, so code that
 * deletes commands has to correct clean_depth_ as well. Member functions change the stack
 * silently; the free functions that change it emit m_changed last, so listeners see the finished
 * state.
 */
#include "interaction/undo_stack.h"

#include "foundation/runtime/notify.h"
#include "scene/display_settings.h"

UndoStack& UndoStack::Instance() {
  static UndoStack stack;
  return stack;
}

UndoStack::~UndoStack() {
  Clear();
}

void UndoStack::DeleteAll(std::deque<uic::Command*>& commands) {
  for (uic::Command* cmd : commands) delete cmd;
  commands.clear();
}

bool UndoStack::Push(uic::Command* cmd) {
  if (cmd == nullptr) return false;
  memory_limit_ = DisplaySettings::Get().undo_memory_limit;
  // The size is asked before CreateCommand: the point commands count the map as it is.
  const long s = cmd->GetCommandSize();
  const long u = GetSize();
  // Widened before multiplying: the default 250000 KB gives 250,000,000 bytes. A push that reaches
  // this figure exactly still fits.
  const long limit = long(memory_limit_) * 1000;
  if (s + u > limit) {
    Notify(3, "UndoStack::Push: undo command to large (limit %ld MB), skipping",
           long(memory_limit_) / 1000);
    // Ownership came with the call, so a refused command ends here. Both sides and the saved state
    // stay as they were.
    delete cmd;
    return false;
  }
  Notify(5, "UndoStack::Push: command size %ld, used mem. %ld, limit %ld", s / 1000, u / 1000,
         long(memory_limit_) / 1000);
  cmd->CreateCommand();
  // The saved state among the undone commands goes with them.
  if (clean_depth_ > int(undo_.size())) clean_depth_ = -1;
  // Trims to one below the maximum, so that the append brings it back to 32. A saved state at
  // depth 0 becomes -1 with the drop, since its starting point can no longer be reached.
  while (int(undo_.size()) >= max_commands_) {
    delete undo_.front();
    undo_.pop_front();
    // The oldest command leads out of the saved state when that is the bottom.
    if (clean_depth_ >= 0) --clean_depth_;
  }
  undo_.push_back(cmd);
  // Undone commands belong to a state the new edit has replaced, so they cannot be applied again.
  DeleteAll(redo_);
  last_change_ = Change::kPush;
  return true;
}

void UndoStack::Undo() {
  if (Move(undo_, redo_, &uic::Command::Undo)) last_change_ = Change::kUndo;
}

void UndoStack::Redo() {
  if (Move(redo_, undo_, &uic::Command::Redo)) last_change_ = Change::kRedo;
}

void UndoStack::MarkClean() {
  clean_depth_ = int(undo_.size());
  last_change_ = Change::kNone;
}

bool UndoStack::Move(std::deque<uic::Command*>& from, std::deque<uic::Command*>& to,
                     void (uic::Command::*apply)()) {
  // Both directions log the same text.
  Notify(5, "UndoStack::Undo: no. of cmd's (undo, redo): %ld, %ld", long(undo_.size()),
         long(redo_.size()));
  if (from.empty()) return false;
  uic::Command* cmd = from.back();
  // While it is being applied, the command is on neither side, so GetSize and the peeks do not see
  // it.
  from.pop_back();
  (cmd->*apply)();
  to.push_back(cmd);
  return true;
}

void UndoStack::Clear() {
  DeleteAll(undo_);
  DeleteAll(redo_);
  // An empty stack is therefore not clean until MarkClean is called: IsClean compares -1 with 0.
  clean_depth_ = -1;
  last_change_ = Change::kClear;
}

std::unique_ptr<UndoStack> UndoStack::TakeHistory() {
  auto held = std::make_unique<UndoStack>();
  held->undo_.swap(undo_);
  held->redo_.swap(redo_);
  held->max_commands_ = max_commands_;
  held->memory_limit_ = memory_limit_;
  held->clean_depth_ = clean_depth_;
  held->last_change_ = last_change_;
  // The swaps left both deques empty, so this deletes no command and only resets the saved state
  // and the last change.
  Clear();
  return held;
}

void UndoStack::GiveBackHistory(UndoStack& held,
                                const std::function<bool(uic::Command*)>& follows) {
  Clear();
  // Clear emptied this side first, so the swap leaves held with nothing to delete later.
  undo_.swap(held.undo_);
  redo_.swap(held.redo_);
  clean_depth_ = held.clean_depth_;
  last_change_ = held.last_change_;
  // Undo takes the newest back first: an older command is right only after every newer one.
  size_t kept = 0;
  while (kept < undo_.size() && follows(undo_[undo_.size() - 1 - kept])) ++kept;
  // With three done commands of which only the oldest cannot follow, kept is 2 and dropped is 1.
  const int dropped = int(undo_.size() - kept);
  for (int i = 0; i < dropped; ++i) {
    delete undo_.front();
    undo_.pop_front();
  }
  // The depth counts from the bottom, so it shrinks with each command removed there: depth 2
  // becomes 1 after one drop, and -1 after three.
  if (clean_depth_ >= 0) clean_depth_ = clean_depth_ >= dropped ? clean_depth_ - dropped : -1;
  kept = 0;
  while (kept < redo_.size() && follows(redo_[redo_.size() - 1 - kept])) ++kept;
  // The front holds the commands undone first, which redo reaches last and only through the one
  // that failed.
  while (redo_.size() > kept) {
    delete redo_.front();
    redo_.pop_front();
  }
  // A saved state beyond the redo commands that stayed is out of reach.
  if (clean_depth_ > int(undo_.size() + redo_.size())) clean_depth_ = -1;
}

long UndoStack::GetSize() {
  long size = 0;
  for (uic::Command* cmd : undo_) size += cmd->GetCommandSize();
  for (uic::Command* cmd : redo_) size += cmd->GetCommandSize();
  return size;
}

bool PushCommand(uic::Command* cmd) {
  UndoStack& stack = UndoStack::Instance();
  const bool pushed = stack.Push(cmd);
  stack.m_changed.Emit(false);
  return pushed;
}

void UndoLastCommand() {
  UndoStack& stack = UndoStack::Instance();
  stack.Undo();
  stack.m_changed.Emit(true);
}

void RedoLastCommand() {
  UndoStack& stack = UndoStack::Instance();
  stack.Redo();
  stack.m_changed.Emit(true);
}

void ClearUndoStack() {
  UndoStack& stack = UndoStack::Instance();
  stack.Clear();
  stack.m_changed.Emit(true);
}

std::unique_ptr<UndoStack> TakeUndoHistory() {
  UndoStack& stack = UndoStack::Instance();
  std::unique_ptr<UndoStack> held = stack.TakeHistory();
  stack.m_changed.Emit(true);
  return held;
}

void GiveBackUndoHistory(UndoStack& held, const std::function<bool(uic::Command*)>& follows) {
  UndoStack& stack = UndoStack::Instance();
  stack.GiveBackHistory(held, follows);
  stack.m_changed.Emit(true);
}

uic::Command* PeekUndoRedoCommand(bool redo) {
  const UndoStack& stack = UndoStack::Instance();
  return redo ? stack.PeekRedo() : stack.PeekUndo();
}
