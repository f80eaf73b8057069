// The video filter on fuzzed frames and options: frame types and type names
// from the input, a frame record whose planes hold what its width, height,
// type and plane layout promise (as the writer guarantees), and malformed
// records. What the filter accepts must come out as a whole frame record of
// the input's extents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FilterSupport.hpp"
#include "FuzzSupport.hpp"
#include "vennet/DataTypes.hpp"

using namespace fuzzsupport;
using Planes = std::vector<const unsigned char*>;

namespace {

// addText picks from such a list for two of its eight draws. The others omit the key or supply a
// null pointer, an empty value, fuzzed text or a wrong type, so configure() meets those too.
const std::vector<std::u16string> INPUT_TYPES = {u"", u"RawPlanarColumn", u"YUV422PlanarColumn"};
const std::vector<std::u16string> OUTPUT_TYPES = {u"PlanarColumn", u"PlanarRow", u"PlanarRow8"};
const std::vector<std::u16string> TYPE_NAMES = {u"double", u"single", u"int8",   u"uint8",   u"int16",
                                                u"uint16", u"int32",  u"uint32", u"logical", u"invalid"};

// Any mismatch aborts, which libFuzzer reports as a crash. The output record holds height before
// width, the reverse of the input record built below.
void checkOutput(const pellorplugin::Record& out, std::size_t width, std::size_t height, std::size_t bands) {
    if (out.size() != 5) std::abort();
    const auto* data = boost::any_cast<unsigned char*>(&out[0]);
    const auto* h = boost::any_cast<std::size_t>(&out[1]);
    const auto* w = boost::any_cast<std::size_t>(&out[2]);
    const auto* b = boost::any_cast<std::size_t>(&out[3]);
    const auto* t = boost::any_cast<VideoDataType>(&out[4]);
    std::size_t size = 0;
    // The pointer form of any_cast yields null for an entry of another type, so this must come
    // before the pointers are dereferenced.
    if (data == nullptr || h == nullptr || w == nullptr || b == nullptr || t == nullptr) std::abort();
    if (*h != height || *w != width || *b != bands) std::abort();
    if (!vennet::multimedia::findVideoElementSize(*t, size) || size == 0) std::abort();
    // Reads every byte the record claims, so that a sanitizer can catch a short buffer; volatile
    // keeps the reads from being optimized away. A 4 x 2 frame with 3 bands of 2-byte elements
    // means 48 reads, an empty frame none.
    volatile unsigned char sink = 0;
    for (std::size_t i = 0; i < width * height * bands * size; ++i) sink = sink ^ (*data)[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    // A new filter per input keeps one input's state out of the next; the rounds below share it.
    std::unique_ptr<pellorplugin::IFilter> filter = makeFilter(VIDEO_FILTER);

    FuzzOptions configure;
    configure.addText(in, "InputFrameType", INPUT_TYPES);
    configure.addText(in, "OutputFrameType", OUTPUT_TYPES);
    configure.addText(in, "OutputDataType", TYPE_NAMES);
    // Refused options are a normal outcome. The map holds pointers to values that configure owns,
    // so that object has to outlive its use by the filter.
    if (!filter->configure(configure.map)) return 0;
    if (!filter->open({})) return 0;

    for (int round = in.ConsumeIntegralInRange<int>(1, 3); round > 0 && in.remaining_bytes() > 0; --round) {
        const std::int32_t type = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 9)
                                                   : in.ConsumeIntegral<std::int32_t>();
        const std::int32_t fourcc = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 3)
                                                     : in.ConsumeIntegral<std::int32_t>();
        std::size_t width = in.ConsumeIntegralInRange<std::size_t>(0, 48);
        std::size_t height = in.ConsumeIntegralInRange<std::size_t>(0, 48);
        const int shape = in.ConsumeIntegralInRange<int>(0, 15);
        std::size_t element = 0;
        const bool knownType = vennet::multimedia::findVideoElementSize(type, element) && element != 0;
        const bool knownLayout = fourcc >= FOURCC_RAW_3_PLANES && fourcc <= FOURCC_YUV422;

        // Plane sizes as the layout gives them (nothing for a layout or type without one).
        std::size_t planeWidths[3] = {0, 0, 0};
        if (knownType && fourcc == FOURCC_RAW_3_PLANES) planeWidths[0] = planeWidths[1] = planeWidths[2] = width;
        if (knownType && fourcc == FOURCC_RAW_1_PLANE) planeWidths[0] = width;
        if (knownType && fourcc == FOURCC_YUV422) {
            planeWidths[0] = width;
            // Integer division rounds down: a width of 5 gives chroma planes 2 columns wide, and a
            // width of 1 gives none.
            planeWidths[1] = planeWidths[2] = width / 2;
        }
        std::vector<unsigned char> storage[3];
        Planes planes(3, nullptr);
        for (int p = 0; p < 3; ++p) {
            // Plane 0 gets storage even when empty, while other planes without columns keep their
            // null pointer, as the single-plane layout has them.
            if (planeWidths[p] == 0 && p != 0) continue;
            storage[p] = in.ConsumeBytes<unsigned char>(planeWidths[p] * height * element);
            // ConsumeBytes returns less than asked once the input runs out, so the rest is filled
            // with zeros. The extra byte gives data() something to point at when the plane is
            // empty.
            storage[p].resize(planeWidths[p] * height * element + 1);
            planes[p] = storage[p].data();
        }

        bool malformed = !knownType || !knownLayout;
        // Null planes are wrong only if the frame has pixels; a 5 x 0 frame may still be accepted.
        if (shape == 0) { planes.assign(3, nullptr); malformed |= width * height != 0; }
        if (shape == 1) { planes.resize(2); malformed = true; }
        // The record takes its own copy of planes, so shapes 0 and 1 must change them before this
        // line and the later shapes edit the record itself.
        pellorplugin::Record record{planes, width, height, static_cast<VideoDataType>(type),
                                    static_cast<FourCCType>(fourcc)};
        if (shape == 2) { record[1] = static_cast<int>(width); malformed = true; }
        // An int32_t in place of VideoDataType has to be refused here, whereas the audio filter's
        // target lets that pass.
        if (shape == 3) { record[3] = type; malformed = true; }
        if (shape == 4) { record.pop_back(); malformed = true; }
        if (shape == 5) {
            // Extents whose product overflows: refused before anything is sized from them.
            width = SIZE_MAX / 2 + 1;
            height = 2 + height;
            record[1] = width;
            record[2] = height;
            malformed = true;
        }

        pellorplugin::Record* out = nullptr;
        if (filter->process(record, 1, out)) {
            if (out == nullptr || malformed) std::abort();  // a record to refuse was accepted
            // A three-plane or YUV 4:2:2 frame must come out with three bands of full width, so
            // halved chroma planes have to be widened.
            checkOutput(*out, width, height, fourcc == FOURCC_RAW_1_PLANE ? 1 : 3);
            // The accepted record goes back to the filter that produced it, before the next round
            // calls process() again.
            filter->release(out);
        } else if (out != nullptr) {
            // A refusal must leave out null, as it was set before the call; otherwise nobody would
            // release the record.
            std::abort();
        }
    }
    return 0;
}
