// ExtractArchive on any bytes. The archive is unpacked into a fresh folder
// `parent/out`: afterwards nothing may exist outside `out`, neither in
// `parent` nor beside it. An archive that unpacks completely must come back
// the same after CompressFolder and a second unpacking.

#include "core/formats/ziparchive.h"
#include "fuzzcheck.h"

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

static fs::path root;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QTemporaryDir scratch;
    FUZZ_CHECK(scratch.isValid());
    root = fs::path(scratch.path().toStdString());
    return 0;
}

static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below `folder` (symbolic links not followed): its kind and, for
// files, its bytes.
static std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const fs::path relative = fs::relative(it->path(), folder);
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            entries[relative.string()] = "<dir>";
        else if (fs::is_regular_file(status))
            entries[relative.string()] = "<file>" + readAll(it->path());
        else
            entries[relative.string()] = "<other>";
    }
    return entries;
}

static QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root))
        fs::remove_all(entry.path(), error);
    const fs::path archive = root / "package.zip";
    const fs::path parent = root / "parent";
    const fs::path out = parent / "out";
    {
        std::ofstream file(archive, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
        FUZZ_CHECK(file.good());
    }
    fs::create_directory(parent);

    const ArchiveResult result = ExtractArchive(q(archive), q(out));
    FUZZ_CHECK(result != ArchiveResult::BadArguments);

    // Nothing was made outside the target folder.
    for (const auto& entry : fs::directory_iterator(root))
        FUZZ_CHECK(entry.path() == archive || entry.path() == parent);
    for (const auto& entry : fs::directory_iterator(parent))
        FUZZ_CHECK(entry.path() == out);
    FUZZ_CHECK(readAll(archive).size() == size);
    if (!fs::is_directory(fs::symlink_status(out)))
        return 0;
    const std::map<std::string, std::string> unpacked = tree(out);
    for (const auto& [name, kind] : unpacked)
        FUZZ_CHECK(kind.rfind("<other>", 0) != 0); // no links, devices or pipes

    if (result == ArchiveResult::Done) {
        const fs::path repacked = root / "repacked.zip";
        const fs::path again = root / "again";
        FUZZ_CHECK(CompressFolder(q(out), q(repacked)) == ArchiveResult::Done);
        FUZZ_CHECK(ExtractArchive(q(repacked), q(again)) == ArchiveResult::Done);
        FUZZ_CHECK(tree(again) == unpacked);
    }
    return 0;
}
