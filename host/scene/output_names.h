#pragma once
// Names of the files a run writes into its output folder, made from scene text: an item's name
// ("Burner" -> Burner.vlp, Burner.pfx, Burner_0012.ply ...) or a file name the scene asks for
// ("file": "fire.vlp"). Whatever the text holds, the file stays inside the folder: a scene can
// never write over a file elsewhere, and the summary's "Wrote to <folder>/" is true.
//
// - An item name becomes a file name by replacing every character a file name cannot hold (a
//   path separator, a control character, and : * ? " < > | that other systems refuse) with '_',
//   a leading '.' too (so "..", "." and hidden names cannot arise), an empty name with "_", and
//   by cutting it to 200 bytes (on a character boundary). Two different items whose names give
//   the same file get "-2", "-3", ... in the order they are asked for; the same item asked again
//   gets the same file.
// - A file name the scene asks for is taken as it is or refused: it must be a plain name
//   without folders, not ".", "..", empty, hidden, nor hold a control character; the refusal
//   says why. It is kept for the whole run, so no item name is given the same file.
//
// The exports of every stage (bakes, path exports, volumes, point caches) take their names
// from one OutputNames of the run.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace veltra::host {

class OutputNames {
public:
    explicit OutputNames(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // The file for the item's output ending in `suffix` (".vlp", "_0012.ply"): folder / safe
    // item name + suffix, unique in this run. `suffix` is the program's own text.
    std::filesystem::path forItem(const std::string& itemName, const std::string& suffix);

    // The file a scene asked for by name, inside the folder; nullopt with the reason in *fault
    // when the name is not a plain file name.
    std::optional<std::filesystem::path> asked(const std::string& name, std::string* fault);

    // The item name's part of a file name, as forItem makes it (without making it unique).
    static std::string safeStem(const std::string& itemName);
    // Empty when the name is a plain file name; otherwise why it is not.
    static std::string plainNameFault(const std::string& name);

private:
    std::filesystem::path folder_;
    std::set<std::string> taken_;                                  // file names given out
    std::map<std::pair<std::string, std::string>, std::string> byItem_;  // (item, suffix) -> name
};

}  // namespace veltra::host
