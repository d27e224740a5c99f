// The data folder and the program's files in it are the user's alone: the folder 0700,
// the files 0600. The engine profiles (cookies, local storage) live inside the folder, so
// a folder others can enter would hand them every signed-in site.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::store {

// Creates the folder (missing parents as the umask gives them, the folder itself 0700),
// or tightens an existing one that group or others may use to 0700. Answers the line to
// log when it changed the folder, or when it could not (a folder of another owner is used
// as it is), and none when the folder was in order; an error only when there is no folder.
Result<std::optional<std::string>> make_private_folder(const std::filesystem::path& dir);

// Takes group's and others' rights off an existing regular file of the user's; a missing
// file, a link or another owner's file is left alone.
void make_private_file(const std::filesystem::path& path);

// Every folder and regular file under `dir` (the engine profiles and caches too), its
// own rights only: folders as 0700, files as 0600 at most. Links are not followed; what
// belongs to another user is left alone.
void make_private_tree(const std::filesystem::path& dir);

// Creates an empty file readable by its owner only, unless something has the name
// already. A database opened on it afterwards, and the side files SQLite gives the mode
// of the main file, are private from their first byte.
void create_private_file(const std::filesystem::path& path);

// From the first call on, everything the program creates is its user's alone (umask 077):
// the engines write their caches and stores mid-run, long after any walk of the tree. The
// umask the program started with is kept for what it hands over (see `hand_to_user`).
void keep_new_files_private();

// Gives a file or folder the program made for the user outside its data folder (a download,
// an export, a page saved) the modes the user's own umask would have given it.
void hand_to_user(const std::filesystem::path& path);
void hand_to_user(int fd);  // an open file or folder

// Replaces the file's content with `bytes`; a new file is made 0600 and an existing one
// put to 0600.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zv::store
