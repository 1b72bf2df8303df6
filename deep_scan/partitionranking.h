// Ranking of the found partitions after a scan run, and opening of one of
// them as a file tree.
#pragma once

#include <cstdint>
#include <vector>

class CNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class iDevice;
class iFilesystemController;
class iSearch;

// Evidence of one candidate: 50 per directory sector that points at it, plus
// its evidence points and its carved-file matches, as a signed 64-bit sum.
[[nodiscard]] int64_t GetPartitionEvidence(const CSearchedPartitionInfo& partition);
// The largest m_evidenceScore of the list (signed, from 0).
[[nodiscard]] int64_t GetPartitionEvidenceMaxima(const std::vector<CSearchedPartitionInfo*>& partitions);
// m_score of every entry: ln E / ln Emax on a log scale (E itself when E <= 1;
// a divisor of 1 when Emax <= 1).
void ScorePartitions(std::vector<CSearchedPartitionInfo*>& partitions);
void ScoreFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions);
// Highest score first; equal scores keep their order (the collection order).
void SortPartitionsByScore(std::vector<CSearchedPartitionInfo*>& partitions);

// Hands the scan's carved-file list to every controller, in list order.
void AttachRawFileList(const std::vector<iFilesystemController*>& controllers, CRawFileInfoList* list);
// The first controller that handles the partition's file system builds its
// tree; null when none does.
CNode* BuildPartitionTree(const std::vector<iFilesystemController*>& controllers, CSearchedPartitionInfo* partition,
                          iDevice* device, iSearch* progress, uint64_t progressUnits);
// Removes, bottom-up, every folder below node that holds no files; files and
// node itself stay.
void UnlinkEmptyFolders(CNode* node);

// Builds the tree of carved files of a scan; installed by the carved-file
// tree module, null until then (the pseudo partition then has no tree).
// scannedEnd: the first sector past the scanned area, 0 when not known.
using RawTreeBuildFunction = CNode* (*)(iDevice* device, CRawFileInfoList* list, iSearch* progress,
                                        uint64_t scannedEnd);
void SetRawTreeBuildFunction(RawTreeBuildFunction build);
