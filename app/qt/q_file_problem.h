// Why a file could not be read or written, in the user's words and language: the texts the
// window's boxes and lines give after a failed export, project save or open, frame read or
// undistorted-image export.
//
// The lower layers report a failure as the system's error number or as a short English
// reason ("is an empty file (0 bytes)", "cannot be opened: No such file or directory"), and
// the project reader as its own error text and line; the log keeps those as they are. What
// the user is shown is said here: which file, and why, without the program's inner names.
//
// Interface thread (the catalogue is read through QCoreApplication::translate).
#pragma once

#include <QString>
#include <string>

#include "app/write_problem.h"

// The system's text for an error number (errno), translated where the catalogue holds it;
// otherwise as the system gives it.
QString qSystemErrorText(int error);

// A reason a frame or sequence file cannot be read, as the lower layers give it ("is an
// empty file (0 bytes)", "ends at row 74 of 360", "cannot be opened: <system text>"), in
// the user's language; one the catalogue does not hold is returned as it came.
QString qFileReasonText(const std::string& why);

// Why path could not be written, as one sentence (FindWriteProblem, the batch's words in
// the user's language): the target is proven the way the writers write it, which names the
// folder that takes no new file, the file a link leads to, or the file itself, and the
// system's reason. When the target can be written now (the failure came later, a full
// disk), the writer's own error (0: unknown) is given.
QString qWriteProblem(const QString& path, int writer_error);
// The same with the refusal that went with the error, where the write was made in another
// thread (platform::CommitRefusal there).
QString qWriteProblem(const QString& path, int writer_error,
                      const platform::InPlaceRefusal& refusal);

// A write problem the lower layer told (app/write_problem.h) in the user's language.
QString qWriteProblemText(const WriteProblem& problem);

// Why the project file path could not be opened, given the project reader's error text and
// the line it had reached; a sentence whose subject is the file ("… is not a Kalvex
// project: …"), without the file's name.
QString qProjectOpenProblem(const QString& path, const std::string& error, long line);
