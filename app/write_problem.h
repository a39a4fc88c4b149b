// Why a file could not be written, in the user's words: the sentence the window's boxes
// give after a failed export or project save, and the batch's line for a failed export.
// Told here, without a toolkit, so that both roads say the same; the window shows it in
// the user's language (app/qt/q_file_problem.h), the batch in English.
//
// A sentence is English with %1, %2, ... for its arguments, marked for the window's
// catalogue under the context "qFileProblem": the paths or figures first, then, where
// `error` is set, the system's reason.
#pragma once

#include <string>
#include <vector>

#include "platform/replace_file.h"

struct WriteProblem {
  const char* sentence = nullptr;      // English, with %1, %2, ... for the arguments
  std::vector<std::string> arguments;  // before the reason, in order: paths, or megabytes
  int error = 0;                       // the reason's error number (errno); 0: no reason
};

// Why path could not be written, `writer_error` being the errno the failed write left and
// `refusal` what went with it (PendingFile::refusal, platform::CommitRefusal): an in-place
// write given up before it touched the file (the earlier file unreadable, no room
// reserved, too little memory to keep the earlier file aside) is said as that. Otherwise
// the target is proven again the way the writers write it, which names the folder that
// takes no new file, the file a link leads to, or the file itself, and the system's reason.
// When the target can be written now (the failure came later: a full disk, an input/output
// error), the writer's own error (0: unknown).
WriteProblem FindWriteProblem(const std::string& path, int writer_error,
                              const platform::InPlaceRefusal& refusal);

// The same for a caller that has only the writer's errno, asked in the thread that wrote
// before it writes again: the refusal is this thread's last commit's
// (platform::CommitRefusal), where that commit was of the file path reaches.
WriteProblem FindWriteProblem(const std::string& path, int writer_error);

// The problem as one English sentence, its arguments in place.
std::string WriteProblemText(const WriteProblem& problem);

// The system's text for an error number as the user is shown it: a few words follow in
// brackets where the system's alone leave the user guessing. Null when the table of the
// errors a file action meets does not hold it (then the system's text stands).
const char* SystemErrorSentence(int error);

// SystemErrorSentence, or the system's own text.
std::string SystemErrorText(int error);

// The error of that table whose system text (strerror) is text; 0 when none has it.
int ErrorOfSystemText(const std::string& text);
