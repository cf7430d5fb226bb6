// psp2png's inputs and outputs, handled so that no file is ever lost: inputs
// opened without blocking, outputs refused where they would replace what must
// stay, and every picture written to a temporary file that takes the
// output's name only once it is complete (a signal removes it).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "filter/pspfilter.h"

// A stream over the input: "-" is standard input.  A plain file is read in
// place; a pipe (FIFO, standard input) is read whole first, since the reader
// moves back and forth in the file, and one with no writer reads as empty.
// Folders, devices and empty files are refused.  Null with `error` set.
HostStream* OpenInput(const std::string& path, std::string* error);

bool HoldsPspDocument(const std::string& path);

// Why `output` must not be written, or empty when it may be.  An input, a
// file that holds a PSP document and anything that is not a plain file are
// never replaced; another existing file only when `mayReplace`.
std::string RefuseOutput(const std::string& output, const std::vector<std::string>& inputs, bool mayReplace);

// SIGINT, SIGTERM (and SIGHUP where there is one) remove the temporary file
// and end the program as the signal would.
void InstallSignalHandlers();
// Conversions running in processes of their own: a terminating signal that
// reaches this process is passed on to each, so that each removes its own
// temporary file.  A new process forgets its parent's list.
void AddChildProcess(int pid);
void RemoveChildProcess(int pid);
void ForgetChildProcesses();
// The signal that has come and not yet ended the program (on Windows the
// program ends at its next step rather than in the handler), 0 when none.
int PendingSignal();

// A temporary file being written; several may be open at once (one for
// each conversion under way).
struct TemporaryFile {
    int slot = -1;
    FILE* file = nullptr;
};

// A new, empty temporary file in the output's folder, under a short name
// of its own, so that any output name the system accepts works.  False
// with `error` set.
bool CreateTemporary(const std::string& output, TemporaryFile* temporary, std::string* error);
// Gives the closed temporary file the output's name, replacing what is
// there; on failure the temporary file is removed.
bool CommitTemporary(TemporaryFile* temporary, const std::string& output, std::string* error);
// Removes the temporary file (closed, or never made).
void DiscardTemporary(TemporaryFile* temporary);

// Makes standard output take bytes as they are (Windows would turn line
// ends into two bytes).
void SetBinaryStandardOutput();
bool IsTerminal(FILE* file);
