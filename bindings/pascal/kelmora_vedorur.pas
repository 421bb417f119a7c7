// Delphi and Free Pascal declarations of kelmora_vedorur.dll: the two
// functions (cdecl, by their plain names) and the result codes.
// A 32-bit target is needed on Windows. Strings are PAnsiChar in the ANSI
// code page; the record is passed as a pointer to its first byte:
//
//   Result := write_file_to_disk('dev1', @Rec[0], 144, 'record.bin', 'C:\out\');
//   if Result <> KELMORA_DISK_OK then
//     WriteLn(KelmoraMeaning('write_file_to_disk', Result));
unit kelmora_vedorur;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KelmoraLibrary = 'kelmora_vedorur.dll';
{$ELSE}
  KelmoraLibrary = 'kelmora_vedorur';  // libkelmora_vedorur.so
{$ENDIF}

type
  TKelmoraCode = record
    FunctionName: string;
    Code: LongInt;
    Name: string;
    Meaning: string;
  end;

// BEGIN generated from src/diag/failures.h by docs/generate (do not edit)
const
  // success
  KELMORA_DISK_OK = 0;
  // an argument is null, length is not 144, or the output name would exceed 255 characters
  KELMORA_DISK_ARGUMENTS = -1;
  // the PC file cannot be opened for reading
  KELMORA_DISK_OPEN_PC_FILE = -2;
  // the PC file holds fewer than 144 bytes
  KELMORA_DISK_READ_PC_FILE = -3;
  // the PC file's first 144 bytes differ from the caller's buffer
  KELMORA_DISK_RECORD_MISMATCH = -4;
  // the response file cannot be created in the output folder
  KELMORA_DISK_OPEN_OUTPUT = -5;
  // the 140 payload bytes did not all reach the response file (for example a full disk)
  KELMORA_DISK_WRITE_OUTPUT = -6;
  // success
  KELMORA_DONGLE_OK = 0;
  // an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters
  KELMORA_DONGLE_ARGUMENTS = -1;
  // the PC file cannot be opened for reading
  KELMORA_DONGLE_OPEN_PC_FILE = -2;
  // the PC file holds fewer than 144 bytes (modes other than 0)
  KELMORA_DONGLE_READ_RECORD = -3;
  // the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)
  KELMORA_DONGLE_RECORD_MISMATCH = -4;
  // the PC file holds fewer than 128 bytes (mode 0)
  KELMORA_DONGLE_READ_FOLLOW_UP = -3;
  // the PC file's first 128 bytes differ from the caller's buffer (mode 0)
  KELMORA_DONGLE_FOLLOW_UP_MISMATCH = -4;
  // the device library VEDorur is not found, or it has no DllGetClassObject
  KELMORA_DONGLE_DEVICE_LOAD = -10;
  // the device library supplies no file operations (table 5)
  KELMORA_DONGLE_NO_FILE_TABLE = -1;
  // the device library could not start a connection (SHInit failed or is missing)
  KELMORA_DONGLE_DEVICE_INIT = -9;
  // no dongle was found (SHEnumDevices)
  KELMORA_DONGLE_NO_DEVICES = -3;
  // the dongle's virtual disk could not be opened with open_arg (SHOpen)
  KELMORA_DONGLE_OPEN_DISK = -4;
  // the device library's file operations have no SHCreateFile
  KELMORA_DONGLE_NO_CREATE_FILE = -1;
  // the file could not be created on the virtual disk (SHCreateFile)
  KELMORA_DONGLE_CREATE_FILE = -6;
  // the bytes could not be written to the file on the virtual disk (SHWriteFile)
  KELMORA_DONGLE_WRITE_FILE = -8;
  // the file on the virtual disk does not measure the bytes sent (128 or 140)
  KELMORA_DONGLE_FILE_SIZE = -10;
  // the file on the virtual disk could not be closed (SHCloseHandle)
  KELMORA_DONGLE_CLOSE_FILE = -7;
  // the virtual disk could not be closed (SHClose)
  KELMORA_DONGLE_CLOSE_DISK = -5;

  // Every code of each export: function, code, name, meaning.
  KelmoraCodes: array[0..24] of TKelmoraCode = (
    (FunctionName: 'write_file_to_disk'; Code: 0; Name: 'KELMORA_DISK_OK';
     Meaning: 'success'),
    (FunctionName: 'write_file_to_disk'; Code: -1; Name: 'KELMORA_DISK_ARGUMENTS';
     Meaning: 'an argument is null, length is not 144, or the output name would exceed 255 characters'),
    (FunctionName: 'write_file_to_disk'; Code: -2; Name: 'KELMORA_DISK_OPEN_PC_FILE';
     Meaning: 'the PC file cannot be opened for reading'),
    (FunctionName: 'write_file_to_disk'; Code: -3; Name: 'KELMORA_DISK_READ_PC_FILE';
     Meaning: 'the PC file holds fewer than 144 bytes'),
    (FunctionName: 'write_file_to_disk'; Code: -4; Name: 'KELMORA_DISK_RECORD_MISMATCH';
     Meaning: 'the PC file''s first 144 bytes differ from the caller''s buffer'),
    (FunctionName: 'write_file_to_disk'; Code: -5; Name: 'KELMORA_DISK_OPEN_OUTPUT';
     Meaning: 'the response file cannot be created in the output folder'),
    (FunctionName: 'write_file_to_disk'; Code: -6; Name: 'KELMORA_DISK_WRITE_OUTPUT';
     Meaning: 'the 140 payload bytes did not all reach the response file (for example a full disk)'),
    (FunctionName: 'write_file_to_dongle'; Code: 0; Name: 'KELMORA_DONGLE_OK';
     Meaning: 'success'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_ARGUMENTS';
     Meaning: 'an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters'),
    (FunctionName: 'write_file_to_dongle'; Code: -2; Name: 'KELMORA_DONGLE_OPEN_PC_FILE';
     Meaning: 'the PC file cannot be opened for reading'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_READ_RECORD';
     Meaning: 'the PC file holds fewer than 144 bytes (modes other than 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_RECORD_MISMATCH';
     Meaning: 'the PC file''s first 144 bytes differ from the caller''s buffer (modes other than 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_READ_FOLLOW_UP';
     Meaning: 'the PC file holds fewer than 128 bytes (mode 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_FOLLOW_UP_MISMATCH';
     Meaning: 'the PC file''s first 128 bytes differ from the caller''s buffer (mode 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -10; Name: 'KELMORA_DONGLE_DEVICE_LOAD';
     Meaning: 'the device library VEDorur is not found, or it has no DllGetClassObject'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_NO_FILE_TABLE';
     Meaning: 'the device library supplies no file operations (table 5)'),
    (FunctionName: 'write_file_to_dongle'; Code: -9; Name: 'KELMORA_DONGLE_DEVICE_INIT';
     Meaning: 'the device library could not start a connection (SHInit failed or is missing)'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_NO_DEVICES';
     Meaning: 'no dongle was found (SHEnumDevices)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_OPEN_DISK';
     Meaning: 'the dongle''s virtual disk could not be opened with open_arg (SHOpen)'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_NO_CREATE_FILE';
     Meaning: 'the device library''s file operations have no SHCreateFile'),
    (FunctionName: 'write_file_to_dongle'; Code: -6; Name: 'KELMORA_DONGLE_CREATE_FILE';
     Meaning: 'the file could not be created on the virtual disk (SHCreateFile)'),
    (FunctionName: 'write_file_to_dongle'; Code: -8; Name: 'KELMORA_DONGLE_WRITE_FILE';
     Meaning: 'the bytes could not be written to the file on the virtual disk (SHWriteFile)'),
    (FunctionName: 'write_file_to_dongle'; Code: -10; Name: 'KELMORA_DONGLE_FILE_SIZE';
     Meaning: 'the file on the virtual disk does not measure the bytes sent (128 or 140)'),
    (FunctionName: 'write_file_to_dongle'; Code: -7; Name: 'KELMORA_DONGLE_CLOSE_FILE';
     Meaning: 'the file on the virtual disk could not be closed (SHCloseHandle)'),
    (FunctionName: 'write_file_to_dongle'; Code: -5; Name: 'KELMORA_DONGLE_CLOSE_DISK';
     Meaning: 'the virtual disk could not be closed (SHClose)')
  );
// END generated

function write_file_to_disk(name: PAnsiChar; buffer: Pointer; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar): LongInt;
  cdecl; external KelmoraLibrary name 'write_file_to_disk';

function write_file_to_dongle(name: PAnsiChar; buffer: Pointer; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar; mode: LongInt; open_arg: LongWord): LongInt;
  cdecl; external KelmoraLibrary name 'write_file_to_dongle';

// The meaning of a code of a function (several, joined by '; or ', where
// one value has several meanings; the failure log tells which).
function KelmoraMeaning(const FunctionName: string; Code: LongInt): string;

implementation

function KelmoraMeaning(const FunctionName: string; Code: LongInt): string;
var
  I: Integer;
begin
  Result := '';
  for I := Low(KelmoraCodes) to High(KelmoraCodes) do
    if (KelmoraCodes[I].FunctionName = FunctionName) and (KelmoraCodes[I].Code = Code) then
    begin
      if Result <> '' then
        Result := Result + '; or ';
      Result := Result + KelmoraCodes[I].Meaning;
    end;
  if Result = '' then
    Result := 'not a result code of ' + FunctionName;
end;

end.
