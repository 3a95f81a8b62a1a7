/*
 * Ties location numbers to the program that reports them and to a phrase for the step that failed.
 * The rows sit in one constant array, and locationTable hands out a view of it without copying. A
 * reader has to search by the At member, since the numbers have gaps. The fatal error report
 * prints the number alone and does not consult this table.
 */
#include "locations.h"

namespace {
// Rows run in ascending number order, but position and number drift apart at the gaps: location 19
// is at index 18, 21 follows at index 19, and 31 is at index 25. Program holds "both" where either
// program can report the location, so it is not always a program's name.
constexpr LocationRow Rows[] = {
    {Location::OpenDataFile, "newfmt", "walking the data file's name and opening it"},
    {Location::DefineOldRecord, "newfmt", "laying the old record's fields over its buffer"},
    {Location::MeasureDataFile, "newfmt", "taking the length of the data file"},
    {Location::CountRecords, "newfmt", "counting the records: more than 32767"},
    {Location::OpenWorkFile, "newfmt",
     "holding the current directory and creating \"newdata.dat\", or another run uses it"},
    {Location::DefineNewRecord, "newfmt", "laying the new record's fields over its buffer"},
    {Location::CompareFiles, "newfmt", "the data file is \"newdata.dat\" itself"},
    {Location::ClearLeftover, "newfmt", "clearing a leftover \"newdata.dat\""},
    {Location::NextRecordNumber, "newfmt", "raising the record number past 32767"},
    {Location::ReadOldRecord, "newfmt", "reading a record of the data file"},
    {Location::WriteNewRecord, "newfmt", "writing a record to \"newdata.dat\""},
    {Location::FlushWorkFile, "newfmt", "flushing \"newdata.dat\" to the disk"},
    {Location::CloseConversionFiles, "newfmt", "closing both files before the renames"},
    {Location::RenameDataFile, "newfmt", "giving the data file the name \"oldfile.dat\""},
    {Location::RenameWorkFile, "newfmt", "giving the converted file the data file's name"},
    {Location::FlushDirectories, "newfmt", "flushing the renamed directories to the disk"},
    {Location::ProtectWorkFile, "newfmt",
     "giving \"newdata.dat\" the data file's owner, group, permissions and access list"},
    {Location::RefuseConversion, "newfmt", "the data file is in the new layout already"},
    {Location::RemoveWorkName, "newfmt", "removing the name \"newdata.dat\" of the original after the trade"},
    {Location::OpenTestFile, "maketest", "opening or creating \"test.dat\""},
    {Location::DefineRecordView, "maketest", "laying the record view over the file's buffer"},
    {Location::DefineComposition, "maketest", "laying the fields over the composition text"},
    {Location::WriteTestRecord, "maketest", "writing a record to \"test.dat\""},
    {Location::CutTestFile, "maketest", "cutting \"test.dat\" to 500 records"},
    {Location::DrawIndex, "maketest", "a drawn index that does not fit"},
    {Location::RightPart, "maketest", "a right part of negative length"},
    {Location::MiddlePart, "maketest", "a middle part with a bad start or length"},
    {Location::RepeatChar, "newfmt", "repeating a character: bad count or empty text"},
    {Location::ReadListItem, "maketest", "reading past the end of the built-in list"},
    {Location::CloseAtProgramEnd, "both", "closing the files at the program's end"},
    {Location::AllocateMemory, "both", "allocating memory"},
};
}  // namespace

// The span takes its length from the array, so an added row needs no count changed, and it stays
// valid because the array has static storage.
std::span<const LocationRow> locationTable() { return Rows; }
