// The location numbers of the fatal error report ("Error 53 at pgm-ctr: 1"). Each place that can
// fail has one fixed number, the same in every run; docs/errors.md lists them for users.
#pragma once

#include <span>

enum class Location : int {
  // newfmt, the conversion run
  OpenDataFile = 1,
  DefineOldRecord = 2,
  MeasureDataFile = 3,
  CountRecords = 4,
  OpenWorkFile = 5,
  DefineNewRecord = 6,
  CompareFiles = 7,
  ClearLeftover = 8,
  NextRecordNumber = 9,
  ReadOldRecord = 10,
  WriteNewRecord = 11,
  FlushWorkFile = 12,
  CloseConversionFiles = 13,
  RenameDataFile = 14,
  RenameWorkFile = 15,
  FlushDirectories = 16,
  ProtectWorkFile = 17,
  RefuseConversion = 18,
  RemoveWorkName = 19,

  // maketest, the generator run
  OpenTestFile = 21,
  DefineRecordView = 22,
  DefineComposition = 23,
  WriteTestRecord = 24,
  CutTestFile = 25,
  DrawIndex = 26,

  // the text helpers and the list reader
  RightPart = 31,
  MiddlePart = 32,
  RepeatChar = 33,
  ReadListItem = 34,

  // marmot-sync, the data file's replacement (common/datafile)
  HoldDataFile = 51,
  CheckBackup = 52,
  MakeNewVersion = 53,
  ExchangeDataFile = 54,
  KeepBackup = 55,
  FlushDataDirectory = 56,
  ClearLeftoverVersions = 57,

  // the program end of either program
  CloseAtProgramEnd = 41,
  // either program, wherever memory runs out
  AllocateMemory = 42,
};

struct LocationRow {
  Location At;
  const char* Program;
  const char* Names;
};

std::span<const LocationRow> locationTable();
