#pragma once

#include "engine/EditorManager.h"
#include "engine/PhotoMetadata.h"
#include "engine/Picture.h"
#include "engine/Result.h"

#include <filesystem>
#include <string>

namespace cli {

/// What `--full-resolution` makes of one input: the session's edit rendered on the photo at its
/// full size, written with the photo's metadata.
class FullResolutionOutput {
public:
    /// Gives `session`, whose picture is the normalised `photo`, the photo itself (as loaded from
    /// `file`) and the file's metadata, then renders the session's edit at full size: the effect,
    /// behind the session's mask when it has one. Call it once the session's result is complete.
    engine::Result<engine::Picture> render(engine::EditorManager& session,
        const engine::Picture& photo, const std::filesystem::path& file);

    /// Writes `rendered` by the extension of `out` (JPEG at the export quality, or PNG) with the
    /// metadata of the last file rendered.
    engine::Result<void> write(
        const std::filesystem::path& out, const engine::Picture& rendered) const;

private:
    engine::PhotoMetadata metadata_;
};

} // namespace cli
