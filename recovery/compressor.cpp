#include "recovery/compressor.h"

#include <zlib.h>

#include <new>

struct ZlibStream {
    z_stream z{};
};

CZlibCompressor::~CZlibCompressor() { End(); }

int CZlibCompressor::Init(int level, int /*reserved*/) {
    End();
    m_stream = new (std::nothrow) ZlibStream();
    if (!m_stream) return Z_MEM_ERROR;
    // deflateInit: zlib's default window (15 bits), memory level 8, default strategy.
    const int rc = deflateInit(&m_stream->z, level);
    if (rc != Z_OK) {
        delete m_stream;
        m_stream = nullptr;
    }
    return rc;
}

int CZlibCompressor::End() {
    if (!m_stream) return Z_OK;
    const int rc = deflateEnd(&m_stream->z);
    delete m_stream;
    m_stream = nullptr;
    return rc == Z_DATA_ERROR ? Z_OK : rc;  // ending before finish is not an error here
}

int CZlibCompressor::Deflate(bool finish) {
    if (!m_stream) return Z_STREAM_ERROR;
    return deflate(&m_stream->z, finish ? Z_FINISH : Z_NO_FLUSH);
}

void CZlibCompressor::SetInput(const void* data, uint32_t length) {
    if (!m_stream) return;
    m_stream->z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_stream->z.avail_in = length;
}

void CZlibCompressor::SetOutput(void* data, uint32_t length) {
    if (!m_stream) return;
    m_stream->z.next_out = static_cast<Bytef*>(data);
    m_stream->z.avail_out = length;
}

uint8_t* CZlibCompressor::GetNextOut() const { return m_stream ? m_stream->z.next_out : nullptr; }
uint32_t CZlibCompressor::GetAvailIn() const { return m_stream ? m_stream->z.avail_in : 0; }
uint32_t CZlibCompressor::GetAvailOut() const { return m_stream ? m_stream->z.avail_out : 0; }

const char* CZlibCompressor::GetErrorText(int code) const {
    switch (code) {
        case Z_VERSION_ERROR: return "version error";
        case Z_BUF_ERROR: return "buffer error - bad call";
        case Z_MEM_ERROR: return "not enough memory";
        case Z_DATA_ERROR: return "data error";
        case Z_STREAM_ERROR: return "invalid stream - bad call";
        default: return "unknown error";
    }
}

CZlibDecompressor::CZlibDecompressor() : m_stream(new ZlibStream()) {}

CZlibDecompressor::~CZlibDecompressor() {
    End();
    delete m_stream;
}

int CZlibDecompressor::Init() {
    End();
    m_stream->z = z_stream{};
    const int rc = inflateInit(&m_stream->z);
    m_initialised = rc == Z_OK;
    return rc;
}

void CZlibDecompressor::SetInput(const void* data, uint32_t length) {
    m_stream->z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_stream->z.avail_in = length;
}

void CZlibDecompressor::SetOutput(void* data, uint32_t length) {
    m_stream->z.next_out = static_cast<Bytef*>(data);
    m_stream->z.avail_out = length;
}

uint32_t CZlibDecompressor::GetAvailOut() const { return m_stream->z.avail_out; }
uint32_t CZlibDecompressor::GetAvailIn() const { return m_stream->z.avail_in; }

int CZlibDecompressor::Inflate() {
    if (!m_initialised) return Z_STREAM_ERROR;
    return inflate(&m_stream->z, Z_NO_FLUSH);
}

int CZlibDecompressor::End() {
    if (!m_initialised) return Z_OK;
    m_initialised = false;
    return inflateEnd(&m_stream->z);
}

ICompressor* CreateCompressor(int type) {
    return type == COMPRESSOR_ZLIB ? new (std::nothrow) CZlibCompressor() : nullptr;
}

IDecompressor* CreateDecompressor(int type) {
    return type == COMPRESSOR_ZLIB ? new (std::nothrow) CZlibDecompressor() : nullptr;
}
