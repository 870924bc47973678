/*
 * Renders a session's edit on the full-size photo and writes the result, holding the file's
 * metadata between the two calls, so render has to come before write.
 */
#include "cli/FullResolution.h"

#include "engine/FullResolutionExport.h"

namespace cli {

engine::Result<engine::Picture> FullResolutionOutput::render(
    engine::EditorManager& session, const engine::Picture& photo, const std::filesystem::path& file)
{
    // Replaced first, so even a render that then fails drops the previous file's metadata.
    metadata_ = engine::PhotoMetadata::read(file);
    session.setFullResolutionImage(photo, metadata_);
    const auto request = session.exportRequest();
    if (!request)
        return engine::Result<engine::Picture>::failure("nothing to render at full resolution");
    return engine::renderFullResolution(*request);
}

engine::Result<void> FullResolutionOutput::write(
    const std::filesystem::path& out, const engine::Picture& rendered) const
{
    return engine::writePhoto(out, rendered, engine::kExportJpegQuality, metadata_);
}

} // namespace cli
