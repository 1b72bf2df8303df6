// The content check: whether an entry's bytes are a file of its extension.
//
// The head test is the carving analysers' header test (Identify) of the
// extension's family, with two tests of the check's own: the head of a gzip
// member, which the scan does not carve, and MPEG audio frames, which need
// the next frame's header and so may read past the first sector.
//
// ConfirmFileContent goes further: it reads the file through the layout its
// runs give (recovery/filelayoutdevice.h) and tests its end as well
// (deep_scan/fileendcheck.h), so that a tree builder choosing among layouts
// can tell this file from another of its type. The check reads with its own
// buffers; it runs on a tree-building worker while no scan runs, and shares
// nothing with the carving size walks.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/jpegentropycheck.h"
#include "deep_scan/filemp3analyser.h"
#include "deep_scan/rawfileanalyser.h"
#include "deep_scan/rawfileandlyser.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/ntfsattributedata.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfo.h"
#include "recovery/filedatawriter.h"
#include "recovery/filelayoutdevice.h"
#include "recovery/writtenfiledevice.h"

namespace {

// A resident value is read into a buffer of this size.
constexpr uint32_t kResidentBufferBytes = 4096;
// Compressed files with larger clusters are passed without a look.
constexpr int kMaxCompressedSectorsPerCluster = 8;
// Identify always sees at least this many bytes (zeros past the data).
constexpr size_t kCheckBytes = 4096;
// What a head test may need: the longest MPEG audio frame and the next
// header (1732 bytes), in whole sectors.
constexpr size_t kMaxHeadBytes = 4096;

struct Family {
    const char* analyser;
    const char* const* extensions;
};

constexpr const char* kOleFamily[] = {"DOC", "PPT", "XLS", "MOF", "MAX", "VSD", "WPD", "SHW", "PUB", "MPP", "ADP", nullptr};
constexpr const char* kZipFamily[] = {"DOCX", "ZIP", "XLSX", "PPTX", nullptr};
constexpr const char* kTifFamily[] = {"TIF", "ARW", "CR2", "NEF", "RAF", "DNG", "PEF", nullptr};
constexpr const char* kAsfFamily[] = {"WMA", "WMV", "ASF", nullptr};
constexpr const char* kRiffFamily[] = {"WAV", nullptr};
// UTF-16 pages: the "UTML" analyser knows them.
constexpr const char* kUtf16HtmlFamily[] = {"HTML", nullptr};
// A camera's thumbnail beside its movie or raw file is a JPEG.
constexpr const char* kJpgFamily[] = {"JPG", "THM", nullptr};
constexpr const char* kGzFamily[] = {"GZ", "TGZ", nullptr};
constexpr Family kFamilies[] = {{"OLE", kOleFamily},        {"ZIP", kZipFamily},   {"TIF", kTifFamily},
                                {"ASF", kAsfFamily},        {"RIFF", kRiffFamily}, {"UTML", kUtf16HtmlFamily},
                                {"JPG", kJpgFamily},        {"GZ", kGzFamily}};

// Extensions many formats share that an analyser names: such a file is
// checked for whichever of them its head shows, and a head that shows none
// proves nothing. (An extension no analyser names, .BIN, .DB, .TMP, stays
// unchecked.)
constexpr const char* kSharedExtensions[] = {"DAT"};
// Head tests too loose to say what a file of a shared extension is: frame
// sync words and text.
constexpr const char* kLooseHeads[] = {"MP3", "HTML", "UTML"};

// The analysers whose head test the check uses: those with a header test,
// and gzip's, which only the check uses.
bool HasHeadTest(const IRawFileAnalyser* analyser) {
    return analyser->HasHeaderTest() || analyser->GetExtension() == "GZ";
}

// One head test of an extension, its analyser's extension looked up once.
struct HeadTester {
    enum class Kind : uint8_t { Identify, Gzip, Mp3 };
    IRawFileAnalyser* analyser;
    std::string extension;
    Kind kind;
};

// The head tests of one file extension, in the analysers' order. The run
// check also lets the "RIFF" analyser test WAV files (withRiff); a resident
// value is tested without it.
struct ExtensionTests {
    std::vector<HeadTester> withRiff, withoutRiff;
    bool shared = false;  // a head no test recognises proves nothing
    [[nodiscard]] const std::vector<HeadTester>& Of(bool riff) const { return riff ? withRiff : withoutRiff; }
};

// Every extension's head tests, built once: the lookup a tree build makes
// for every file costs one hash, not a walk over the analysers comparing
// extension strings.
const ExtensionTests* TestsOf(const std::string& extension) {
    static const std::unordered_map<std::string, ExtensionTests> table = [] {
        std::unordered_map<std::string, ExtensionTests> out;
        for (IRawFileAnalyser* analyser : GetRawFileAnalysers()) {
            if (!HasHeadTest(analyser)) continue;
            const std::string own = analyser->GetExtension();
            const HeadTester tester{analyser, own,
                                    own == "GZ"    ? HeadTester::Kind::Gzip
                                    : own == "MP3" ? HeadTester::Kind::Mp3
                                                   : HeadTester::Kind::Identify};
            const Family* family = nullptr;
            for (const Family& f : kFamilies)
                if (own == f.analyser) family = &f;
            // Without the RIFF row the RIFF analyser is "any other": it tests its own extension.
            const bool riff = own == "RIFF";
            if (family) {
                for (const char* const* e = family->extensions; *e; ++e) {
                    out[*e].withRiff.push_back(tester);
                    if (!riff) out[*e].withoutRiff.push_back(tester);
                }
            }
            if (!family || riff) {
                if (!riff) out[own].withRiff.push_back(tester);
                out[own].withoutRiff.push_back(tester);
            }
            const bool loose = std::any_of(std::begin(kLooseHeads), std::end(kLooseHeads),
                                           [&](const char* l) { return own == l; });
            if (!loose) {
                for (const char* shared : kSharedExtensions) {
                    ExtensionTests& tests = out[shared];
                    tests.shared = true;
                    if (std::none_of(tests.withRiff.begin(), tests.withRiff.end(),
                                     [&](const HeadTester& t) { return t.analyser == analyser; }))
                        tests.withRiff.push_back(tester);
                    if (!riff && std::none_of(tests.withoutRiff.begin(), tests.withoutRiff.end(),
                                              [&](const HeadTester& t) { return t.analyser == analyser; }))
                        tests.withoutRiff.push_back(tester);
                }
            }
        }
        return out;
    }();
    const auto it = table.find(extension);
    return it == table.end() ? nullptr : &it->second;
}

bool AnyConfirms(const std::string& extension, bool withRiff) {
    const ExtensionTests* tests = TestsOf(extension);
    return tests && !tests->Of(withRiff).empty();
}

// What one head test makes of the first bytes of a file.
enum class Head { Yes, No, NeedMore };

Head TestHead(const HeadTester& tester, const uint8_t* unit, const uint8_t* bytes, size_t length, size_t* needed) {
    switch (tester.kind) {
        case HeadTester::Kind::Gzip:
            return FileGZAnalyser::MatchMember(ByteView(bytes, length)) ? Head::Yes : Head::No;
        case HeadTester::Kind::Mp3: {
            if (FileMP3Analyser::Match(ByteView(bytes, length))) return Head::Yes;
            const int frames = FileMP3Analyser::MatchFrameChain(ByteView(bytes, length), needed);
            return frames > 0 ? Head::Yes : frames < 0 ? Head::NeedMore : Head::No;
        }
        case HeadTester::Kind::Identify:
            break;
    }
    CRawFileInfo info;
    return tester.analyser->Identify(unit, &info) ? Head::Yes : Head::No;
}

struct HeadVerdict {
    ContentVerdict verdict = ContentVerdict::Unchecked;
    std::string analyser;  // the one that recognised the bytes
    size_t needed = 0;     // >0: a test needs this many bytes to decide
};

// Any analyser of the family that recognises the bytes gives Matches;
// Unchecked when the family has no head test, or the extension is one many
// formats share and none recognises them. A test that needs more bytes than
// given is noted in `needed` when nothing else matched.
HeadVerdict JudgeHead(const uint8_t* bytes, size_t length, const std::string& extension, bool withRiff) {
    HeadVerdict out;
    const ExtensionTests* tests = TestsOf(extension);
    if (!tests || tests->Of(withRiff).empty()) return out;
    // Identify always looks at a whole unit: zeros past the bytes.
    uint8_t unit[kCheckBytes];
    const size_t copied = std::min(length, sizeof(unit));
    std::memcpy(unit, bytes, copied);
    std::memset(unit + copied, 0, sizeof(unit) - copied);
    for (const HeadTester& tester : tests->Of(withRiff)) {
        size_t needed = 0;
        const Head head = TestHead(tester, unit, bytes, length, &needed);
        if (head == Head::Yes) {
            out.verdict = ContentVerdict::Matches;
            out.analyser = tester.extension;
            out.needed = 0;
            return out;
        }
        if (head == Head::NeedMore) out.needed = std::max(out.needed, needed);
    }
    out.verdict = tests->shared ? ContentVerdict::Unchecked : ContentVerdict::Differs;
    return out;
}

// Whether the bytes are the head of a file of some type the carving knows.
bool IsAnotherTypesHead(const uint8_t* bytes, size_t length) {
    uint8_t unit[kCheckBytes] = {};
    std::memcpy(unit, bytes, std::min(length, sizeof(unit)));
    CRawFileInfo info;
    return IdentifyRawHeader(unit, &info);
}

// Reads a resident value of the profile; false when it cannot be read.
bool ReadResident(iProfile* profile, iDevice* device, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                  std::vector<uint8_t>* value) {
    CNode* node = CNode::Create();
    if (!node) return false;
    node->SetProfile(profile);
    node->SetGeometry(partitionFirstSector, sectorsPerCluster);
    value->assign(kResidentBufferBytes, 0);
    uint64_t length = 0;
    const bool read = ReadNTFSResidentData(node, device, &length, value->data(), kResidentBufferBytes);
    node->SetProfile(nullptr);
    CNode::Release(node);
    if (!read) return false;
    value->resize(static_cast<size_t>(std::min<uint64_t>(length, kResidentBufferBytes)));
    return true;
}

}  // namespace

bool CFileDataWriter::CanCheck(const std::string& extension) {
    return !extension.empty() && AnyConfirms(extension, true);
}

ContentVerdict CFileDataWriter::CheckHeadBytes(const uint8_t* unit, size_t bytes, const std::string& extension) {
    if (!CanCheck(extension)) return ContentVerdict::Unchecked;
    if (!unit || bytes == 0) return ContentVerdict::Differs;
    const HeadVerdict head = JudgeHead(unit, bytes, extension, true);
    // MPEG audio whose second frame lies past these bytes: they cannot tell.
    if (head.verdict == ContentVerdict::Differs && head.needed > bytes) return ContentVerdict::Unchecked;
    return head.verdict;
}

ContentVerdict CFileDataWriter::MatchAnalysers(const uint8_t* buffer, size_t length, const std::string& extension) {
    if (GetRawFileAnalysers().empty()) return ContentVerdict::Matches;
    uint8_t unit[kCheckBytes] = {};
    if (buffer) std::memcpy(unit, buffer, std::min(length, sizeof(unit)));
    // A value shorter than a test needs is not the file it would need.
    return JudgeHead(unit, std::max<size_t>(std::min(length, sizeof(unit)), 1), extension, false).verdict;
}

ContentVerdict CFileDataWriter::CheckRuns(IDataRunList* runs, const std::string& extension) {
    const uint32_t bps = m_bytesPerSector;
    if (bps != 512 && bps != 4096) return ContentVerdict::Matches;
    if (GetRawFileAnalysers().empty()) return ContentVerdict::Matches;
    if (!AnyConfirms(extension, true)) return ContentVerdict::Unchecked;  // nothing to read for
    DataRun* run = runs ? runs->First() : nullptr;
    if (!run) return ContentVerdict::Differs;
    uint64_t sector = 0;
    if (!RunToSectors(run->m_start, 1, &sector, nullptr)) return ContentVerdict::Differs;
    std::unique_ptr<uint8_t[]> unit(new (std::nothrow) uint8_t[std::max<size_t>(bps, kCheckBytes)]());
    if (!unit || !m_device->Read(unit.get(), sector, 1, bps)) return ContentVerdict::Differs;
    const HeadVerdict head = JudgeHead(unit.get(), bps, extension, true);
    if (head.verdict != ContentVerdict::Differs || head.needed <= bps || head.needed > kMaxHeadBytes)
        return head.verdict;
    // A frame that runs past the sector: read on through the runs to the next.
    const uint64_t sectors = (head.needed + bps - 1) / bps;
    CFileLayoutDevice layout(m_device, bps, m_baseLba, static_cast<uint32_t>(m_sectorsPerCluster), sectors * bps);
    std::vector<uint8_t> more(static_cast<size_t>(sectors * bps));
    if (!layout.AddRuns(runs) || !layout.Read(more.data(), 0, sectors, bps)) return ContentVerdict::Differs;
    return JudgeHead(more.data(), more.size(), extension, true).verdict;
}

ContentVerdict CFileDataWriter::CheckFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                                 uint8_t sectorsPerCluster, const std::string& extension) {
    m_baseLba = partitionFirstSector;
    m_sectorsPerCluster = sectorsPerCluster;
    if (!profile || profile->IsFolder()) return ContentVerdict::Differs;
    const uint16_t attributes = profile->GetAttributes();
    if ((attributes & FILE_ATTRIBUTE_COMPRESSED_FILE) && sectorsPerCluster > kMaxCompressedSectorsPerCluster)
        return ContentVerdict::Matches;
    // Ciphertext never shows its type.
    if (attributes & FILE_ATTRIBUTE_ENCRYPTED_MARK) return ContentVerdict::Unchecked;
    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    if (!runs) return ContentVerdict::Differs;
    if (runs->IsResident()) {
        std::vector<uint8_t> value;
        if (!ReadResident(profile, m_device, partitionFirstSector, sectorsPerCluster, &value))
            return ContentVerdict::Differs;
        return MatchAnalysers(value.data(), value.size(), extension);
    }
    // Compressed units are not expanded for the check.
    if (attributes & FILE_ATTRIBUTE_COMPRESSED_FILE) return ContentVerdict::Unchecked;
    return CheckRuns(runs.get(), extension);
}

std::unique_ptr<IFileContentChecker> CFileDataWriter::CloneForWorker() const {
    auto clone = std::make_unique<CFileDataWriter>();
    clone->m_device = m_device;
    clone->m_bytesPerSector = m_bytesPerSector;
    clone->m_stop = m_stop;
    return clone;
}

FileConfirmation CFileDataWriter::ConfirmFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                                     uint8_t sectorsPerCluster, const std::string& extension) {
    return ConfirmProfile(profile, partitionFirstSector, sectorsPerCluster, extension, false);
}

FileConfirmation CFileDataWriter::ProveFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                                   uint8_t sectorsPerCluster, const std::string& extension) {
    return ConfirmProfile(profile, partitionFirstSector, sectorsPerCluster, extension, true);
}

FileConfirmation CFileDataWriter::ConfirmProfile(iProfile* profile, uint64_t partitionFirstSector,
                                                 uint8_t sectorsPerCluster, const std::string& extension, bool whole) {
    m_baseLba = partitionFirstSector;
    m_sectorsPerCluster = sectorsPerCluster;
    FileConfirmation out;
    const uint32_t bps = m_bytesPerSector;
    if (!profile || profile->IsFolder()) {
        out.head = ContentPart::Failed;
        return out;
    }
    if (!CanCheck(extension) || (bps != 512 && bps != 4096) || !m_device) return out;
    // Ciphertext and compressed units are not the file's bytes as stored.
    const uint16_t attributes = profile->GetAttributes();
    if (attributes & (FILE_ATTRIBUTE_ENCRYPTED_MARK | FILE_ATTRIBUTE_COMPRESSED_FILE)) return out;
    const int64_t size = profile->GetSize();
    if (size <= 0) return out;  // no bytes to tell anything
    std::unique_ptr<IDataRunList> runs(profile->CreateDataRunList());
    if (!runs) {
        out.head = ContentPart::Failed;
        return out;
    }
    std::unique_ptr<CFileLayoutDevice> layout;
    if (runs->IsResident()) {
        std::vector<uint8_t> value;
        if (!ReadResident(profile, m_device, partitionFirstSector, sectorsPerCluster, &value) || value.empty()) {
            out.head = ContentPart::Failed;
            return out;
        }
        layout = std::make_unique<CFileLayoutDevice>(std::move(value), bps);
    } else {
        layout = std::make_unique<CFileLayoutDevice>(m_device, bps, partitionFirstSector, sectorsPerCluster,
                                                     static_cast<uint64_t>(size));
        layout->AddRuns(runs.get());  // what cannot be placed reads as unreadable
    }
    // A resident value is one piece; a layout's last allocation unit is a cluster.
    const uint64_t total = layout->GetSize();
    const uint64_t tailSpan = runs->IsResident() ? total : uint64_t{bps} * (sectorsPerCluster ? sectorsPerCluster : 1);
    return ConfirmBytes(layout.get(), total, bps, tailSpan, extension, !runs->IsResident(), whole);
}

FileConfirmation CFileDataWriter::ConfirmBytes(iDevice* file, uint64_t size, uint32_t bps, uint64_t tailSpan,
                                               const std::string& extension, bool withRiff, bool whole,
                                               const PictureRequest* pictureWanted, DecodedPicture* picture) {
    FileConfirmation out;
    CFileByteReader reader(file, size, bps);
    // Head: the first sector, and more where a test asks for it.
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, bps));
    const uint8_t* head = reader.At(0, want);
    if (!head) {
        out.head = ContentPart::Failed;
        return out;
    }
    HeadVerdict verdict = JudgeHead(head, want, extension, withRiff);
    if (verdict.verdict == ContentVerdict::Differs && verdict.needed > want && verdict.needed <= size &&
        verdict.needed <= kMaxHeadBytes) {
        want = verdict.needed;
        head = reader.At(0, want);
        if (head) verdict = JudgeHead(head, want, extension, withRiff);
    }
    if (verdict.verdict == ContentVerdict::Unchecked) return out;
    if (verdict.verdict != ContentVerdict::Matches) {
        out.head = ContentPart::Failed;
        // Another type's head where this file's should be: other bytes.
        head = reader.At(0, static_cast<size_t>(std::min<uint64_t>(size, bps)));
        out.otherBytes = head && IsAnotherTypesHead(head, static_cast<size_t>(std::min<uint64_t>(size, bps)));
        return out;  // nothing to follow an end from
    }
    out.head = ContentPart::Confirmed;
    // End: by the analyser that recognised the head.
    CFileEndCheck end(reader, tailSpan);
    end.SetStopFlag(m_stop);
    end.WantPicture(pictureWanted, picture);
    const EndAnswer answer = end.Check(verdict.analyser, whole);
    out.end = answer.part;
    out.grade = answer.grade;
    out.bytesChecked = answer.bytesChecked;
    out.otherBytes = answer.otherBytes;
    return out;
}

FileConfirmation CFileDataWriter::ConfirmWrittenBytes(int fd, uint64_t size, const std::string& extension,
                                                      const PictureRequest* want, DecodedPicture* picture) {
    FileConfirmation out;
    if (picture) *picture = DecodedPicture{};
    if (fd < 0 || !CanCheck(extension) || size == 0) return out;
    // Read back in large sectors; with no clusters to go by, the last header
    // of a file without an end mark must lie in its last 512 bytes.
    constexpr uint32_t kUnit = 4096;
    CWrittenFileDevice file(fd, size, kUnit);
    return ConfirmBytes(&file, size, kUnit, 512, extension, true, true, want, picture);
}

bool CFileDataWriter::WrittenPictureEnd(int fd, uint64_t size, const std::string& extension, uint64_t* end) {
    *end = 0;
    if (fd < 0 || size == 0) return false;
    constexpr uint32_t kUnit = 4096;
    CWrittenFileDevice file(fd, size, kUnit);
    CFileByteReader reader(&file, size, kUnit);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, kUnit));
    const uint8_t* head = reader.At(0, want);
    if (!head || JudgeHead(head, want, extension, true).analyser != "JPG") return false;
    reader.SetReadAhead(CFileByteReader::kWalkReadAhead);
    return CJpegEntropyCheck::Decode(reader, 0, end, m_stop) == CJpegEntropyCheck::Result::Decoded && *end > 0 &&
           *end <= size;
}
