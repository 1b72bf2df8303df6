// The size walks of the archive, media, document and picture analysers give
// up without a length once the scan's stop flag is raised during the walk.
#include <gtest/gtest.h>

#include <atomic>

#include "carvingmeasure.h"
#include "deep_scan/filearchiveanalysers.h"
#include "deep_scan/filedocumentanalysers.h"
#include "deep_scan/filemediaanalysers.h"
#include "deep_scan/filemp3analyser.h"
#include "deep_scan/filetifanalyser.h"
#include "deep_scan/filezipanalyser.h"
#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"

namespace {

using carving::Bytes;

// Raises the stop flag with its first read.
class StoppingDevice : public CMemoryDevice {
public:
    StoppingDevice(std::vector<uint8_t> bytes, std::atomic<int>* flag) : CMemoryDevice(std::move(bytes), 512), m_flag(flag) {}
    // The flag goes up before the read is passed on, and the read still delivers its bytes, so a
    // walk that gives up does so because of the flag and not because of a failed read.
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        m_flag->store(1);
        return CMemoryDevice::Read(buffer, first, count, bps);
    }

private:
    // Not owned: the same atomic that the walk's stop scope watches, so it must outlive the
    // device.
    std::atomic<int>* m_flag;
};

TEST(CarvingWalkStopTest, StoppedWalksStoreNoLength) {
    // Matches the 512-byte sectors of the device below; the setting is global and stays after the
    // test.
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    FileZIPAnalyser zip;
    FilePNGAnalyser png;
    FilePDFAnalyser pdf;
    FileRTFAnalyser rtf;
    FileMDBAnalyser mdb;
    FileTIFAnalyser tif;
    FileMP3Analyser mp3;
    FileMOVAnalyser mov;
    FileMIDAnalyser mid;
    FileOGGAnalyser ogg;
    FilePSDAnalyser psd;
    FilePSPAnalyser psp;
    FileLZHAnalyser lzh;
    FileRARAnalyser rar;
    FileTARAnalyser tar;
    const std::pair<IRawFileAnalyser*, Bytes> cases[] = {
        {&zip, carving::Docx()}, {&png, carving::Png()},         {&pdf, carving::Pdf()},
        {&rtf, carving::Rtf()},  {&mdb, carving::Mdb()},         {&tif, carving::TiffPicture()},
        {&mp3, carving::Mp3()},  {&mov, carving::QuickTime()},   {&mid, carving::Midi()},
        {&ogg, carving::Ogg()},  {&psd, carving::Psd()},         {&psp, carving::Psp()},
        {&lzh, carving::Lzh()},  {&rar, carving::Rar()},         {&tar, carving::Tar()},
    };
    // A failed ASSERT ends the whole test, while a failed EXPECT lets the remaining formats run.
    for (const auto& [analyser, file] : cases) {
        SCOPED_TRACE(analyser->GetExtension());
        // Measured normally first: the sample has a length.
        ASSERT_GT(carving::Measure(*analyser, file).size, 0u);
        // Fresh for each case and declared before the scope, so it outlives it; the next case's
        // normal measurement then runs after this scope has ended.
        std::atomic<int> stop{0};
        CWalkStopScope scope(&stop);
        Bytes image = file;
        // At least 4096 zero bytes follow the file, rounded up to whole sectors: 1000 bytes become
        // 5096, then 5120.
        image.resize((image.size() + 4096 + 511) / 512 * 512, 0);
        StoppingDevice dev(image, &stop);
        CRawFileInfo info;
        info.m_type = analyser->GetOwnType();
        EXPECT_FALSE(analyser->ComputeSize(&info, &dev));
        EXPECT_EQ(info.m_size, 0u);
    }
}

}  // namespace
