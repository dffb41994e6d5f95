#pragma once
// The Notes ops: folders, search, read, create and append, each through the automation gate and
// one or two scripts (12 s each). Main thread; each returns the op's one reply.

#include <optional>
#include <string>
#include <string_view>

#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr double NOTES_SCRIPT_TIMEOUT = 12;
// The script's own error for an id Notes does not have.
inline constexpr int64_t NOTES_NOT_FOUND_NUMBER = 9001;

Reply w3NotesListFolders();
Reply w3NotesSearch(const Args& args);
Reply w3NotesRead(const Args& args);
Reply w3NotesCreate(const Args& args);
Reply w3NotesAppend(const Args& args);

// The body Notes is given: the title as a heading when there is one, then one div per line of
// the body (an empty line as a line break), with &, < and > escaped.
std::string w3NotesHTML(const std::optional<std::string>& title, std::string_view body);

// The scripts, with every value spliced in as a string literal.
std::string notesListFoldersScript();
std::string notesSearchScript(std::string_view query);
std::string notesDetailsScript(const std::vector<std::string>& ids);
std::string notesReadScript(std::string_view id);
std::string notesCreateScript(std::string_view html, const std::optional<std::string>& folder);
std::string notesAppendScript(std::string_view id, std::string_view html);

}  // namespace trel::sources
