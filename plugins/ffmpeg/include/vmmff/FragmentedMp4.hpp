#pragma once
// Writing an MPEG-4 file as fragments that the writer cuts itself (movflags
// "frag_custom+delay_moov"), so that a full disk or a crash leaves the
// fragments before it readable.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vmmff {

/**
 * Where the whole fragments of a file being muxed end. The writer decides
 * when a fragment ends and calls `cut`; after a failure `keepWholeFragments`
 * cuts the file back to the end of its last whole fragment: the index of one
 * cut short would promise packets that are not there. Until the first cut
 * the file is whole up to `markWhole`'s point, byte 0 if it is never called.
 */
class FragmentCuts {
public:
    /** Everything written so far, a header for example, counts as whole. */
    void markWhole(AVFormatContext* muxer) {
        avio_flush(muxer->pb);
        wholeBytes_ = avio_tell(muxer->pb);
    }

    /** Writes the packets muxed so far, `packetsWritten` in all, as one fragment; 0, or FFmpeg's error. */
    int cut(AVFormatContext* muxer, std::int64_t packetsWritten) {
        int rc = av_interleaved_write_frame(muxer, nullptr);  // drains the interleaving queue
        if (rc >= 0) rc = av_write_frame(muxer, nullptr);     // frag_custom: the fragment
        // With delay_moov the first cut writes the header only, as the muxer's own cuts know.
        if (rc >= 0 && packetsCut_ == 0) rc = av_write_frame(muxer, nullptr);
        if (rc >= 0) avio_flush(muxer->pb);
        if (rc >= 0 && muxer->pb->error < 0) rc = muxer->pb->error;
        if (rc < 0) return rc;
        wholeBytes_ = avio_tell(muxer->pb);
        packetsCut_ = packetsWritten;
        return 0;
    }

    /** Packets in the fragments cut so far. */
    std::int64_t packetsCut() const { return packetsCut_; }

    /**
     * Closes the muxer's file, whose error is the one being reported, and
     * cuts it at `utf8Path` back to its whole fragments. The file is closed
     * first, so that no buffered byte lands after the cut.
     */
    void keepWholeFragments(AVFormatContext* muxer, const std::string& utf8Path) {
        if (muxer == nullptr || muxer->pb == nullptr) return;
        avio_closep(&muxer->pb);
        std::error_code ignored;
        std::filesystem::resize_file(std::filesystem::u8path(utf8Path), static_cast<std::uintmax_t>(wholeBytes_),
                                     ignored);
    }

    void reset() {
        packetsCut_ = 0;
        wholeBytes_ = 0;
    }

private:
    std::int64_t packetsCut_ = 0;  // packets in the fragments cut so far
    std::int64_t wholeBytes_ = 0;  // the file up to the end of its last whole fragment
};

}  // namespace vmmff
