// Compression of saved-scan pieces over zlib. Each piece is one independent
// zlib stream (header and Adler-32 trailer), made at level 5 with zlib's
// default window (15 bits) and memory level (8).
#pragma once

#include <cstdint>

enum CompressorType : int { COMPRESSOR_ZLIB = 2 };

class ICompressor {
public:
    virtual ~ICompressor() = default;
    // zlib result codes: 0 (Z_OK) on success.
    virtual int Init(int level, int reserved) = 0;
    virtual int End() = 0;
    virtual int Deflate(bool finish) = 0;
    virtual void SetInput(const void* data, uint32_t length) = 0;
    virtual void SetOutput(void* data, uint32_t length) = 0;
    [[nodiscard]] virtual uint8_t* GetNextOut() const = 0;
    [[nodiscard]] virtual uint32_t GetAvailIn() const = 0;
    [[nodiscard]] virtual uint32_t GetAvailOut() const = 0;
    [[nodiscard]] virtual const char* GetName() const = 0;
    [[nodiscard]] virtual const char* GetErrorText(int code) const = 0;
};

class IDecompressor {
public:
    virtual ~IDecompressor() = default;
    virtual int Init() = 0;
    virtual void SetInput(const void* data, uint32_t length) = 0;
    virtual void SetOutput(void* data, uint32_t length) = 0;
    [[nodiscard]] virtual uint32_t GetAvailOut() const = 0;
    [[nodiscard]] virtual uint32_t GetAvailIn() const = 0;
    virtual int Inflate() = 0;
    virtual int End() = 0;
};

struct ZlibStream;

class CZlibCompressor : public ICompressor {
public:
    CZlibCompressor() = default;
    ~CZlibCompressor() override;
    CZlibCompressor(const CZlibCompressor&) = delete;
    CZlibCompressor& operator=(const CZlibCompressor&) = delete;

    int Init(int level, int reserved) override;
    int End() override;
    int Deflate(bool finish) override;
    void SetInput(const void* data, uint32_t length) override;
    void SetOutput(void* data, uint32_t length) override;
    [[nodiscard]] uint8_t* GetNextOut() const override;
    [[nodiscard]] uint32_t GetAvailIn() const override;
    [[nodiscard]] uint32_t GetAvailOut() const override;
    [[nodiscard]] const char* GetName() const override { return "zlib"; }
    [[nodiscard]] const char* GetErrorText(int code) const override;

private:
    ZlibStream* m_stream = nullptr;  // made by Init, freed by End
};

class CZlibDecompressor : public IDecompressor {
public:
    CZlibDecompressor();
    ~CZlibDecompressor() override;
    CZlibDecompressor(const CZlibDecompressor&) = delete;
    CZlibDecompressor& operator=(const CZlibDecompressor&) = delete;

    int Init() override;
    void SetInput(const void* data, uint32_t length) override;
    void SetOutput(void* data, uint32_t length) override;
    [[nodiscard]] uint32_t GetAvailOut() const override;
    [[nodiscard]] uint32_t GetAvailIn() const override;
    int Inflate() override;
    int End() override;

private:
    ZlibStream* m_stream;  // zeroed stream, lives as long as the object
    bool m_initialised = false;
};

// A new object for COMPRESSOR_ZLIB, null for any other type.
ICompressor* CreateCompressor(int type);
IDecompressor* CreateDecompressor(int type);
