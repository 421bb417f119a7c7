// Delphi and Free Pascal declarations of kelmora_vedorur.dll: the two
// functions (cdecl, by their plain names; on 64-bit Windows the one calling
// convention there) and the result codes, for 32-bit and 64-bit targets: a
// program loads the DLL of its own bitness, found beside it. Strings are
// PAnsiChar in the ANSI code page. The record goes as a pointer to its first
// byte (a PByte), or as an array of bytes (static, dynamic or TBytes), whose
// length is checked against what the library reads (EArgumentException
// before the call):
//
//   Result := write_file_to_disk('dev1', Rec, 144, 'record.bin', 'C:\out\');
//   if Result <> KELMORA_DISK_OK then
//     WriteLn(KelmoraDescribe('write_file_to_disk', Result));
unit kelmora_vedorur;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  KelmoraLibrary = 'kelmora_vedorur.dll';
{$ELSE}
  KelmoraLibrary = 'kelmora_vedorur';  // libkelmora_vedorur.so
{$ENDIF}

type
  // The dongle modes in which a code's meaning can happen.
  TKelmoraModes = (kmAny, kmOnly0, kmOtherThan0);

  TKelmoraCode = record
    FunctionName: string;
    Code: LongInt;
    Name: string;
    Modes: TKelmoraModes;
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
  // 64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)
  // -11 is also KELMORA_DISK_HELPER_ENDED; use this name as the label for -11 (KelmoraDescribe
  // tells the meanings apart).
  KELMORA_DISK_HELPER_START = -11;
  // 64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)
  // Equals KELMORA_DISK_HELPER_START; use KELMORA_DISK_HELPER_START as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DISK_HELPER_ENDED = -11;
  // success
  KELMORA_DONGLE_OK = 0;
  // an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters
  // -1 is also KELMORA_DONGLE_NO_FILE_TABLE and KELMORA_DONGLE_NO_CREATE_FILE; use this name as
  // the label for -1 (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_ARGUMENTS = -1;
  // the PC file cannot be opened for reading
  KELMORA_DONGLE_OPEN_PC_FILE = -2;
  // the PC file holds fewer than 144 bytes (modes other than 0)
  // -3 is also KELMORA_DONGLE_READ_FOLLOW_UP and KELMORA_DONGLE_NO_DEVICES; use this name as the
  // label for -3 (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_READ_RECORD = -3;
  // the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)
  // -4 is also KELMORA_DONGLE_FOLLOW_UP_MISMATCH and KELMORA_DONGLE_OPEN_DISK; use this name as
  // the label for -4 (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_RECORD_MISMATCH = -4;
  // the PC file holds fewer than 128 bytes (mode 0)
  // Equals KELMORA_DONGLE_READ_RECORD; use KELMORA_DONGLE_READ_RECORD as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_READ_FOLLOW_UP = -3;
  // the PC file's first 128 bytes differ from the caller's buffer (mode 0)
  // Equals KELMORA_DONGLE_RECORD_MISMATCH; use KELMORA_DONGLE_RECORD_MISMATCH as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_FOLLOW_UP_MISMATCH = -4;
  // the device library VEDorur is not found, or it has no DllGetClassObject
  // -10 is also KELMORA_DONGLE_FILE_SIZE; use this name as the label for -10 (KelmoraDescribe
  // tells the meanings apart).
  KELMORA_DONGLE_DEVICE_LOAD = -10;
  // the device library supplies no file operations (table 5)
  // Equals KELMORA_DONGLE_ARGUMENTS; use KELMORA_DONGLE_ARGUMENTS as the label (KelmoraDescribe
  // tells the meanings apart).
  KELMORA_DONGLE_NO_FILE_TABLE = -1;
  // the device library could not start a connection (SHInit failed or is missing)
  KELMORA_DONGLE_DEVICE_INIT = -9;
  // no dongle was found (SHEnumDevices)
  // Equals KELMORA_DONGLE_READ_RECORD; use KELMORA_DONGLE_READ_RECORD as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_NO_DEVICES = -3;
  // the dongle's virtual disk could not be opened with open_arg (SHOpen)
  // Equals KELMORA_DONGLE_RECORD_MISMATCH; use KELMORA_DONGLE_RECORD_MISMATCH as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_OPEN_DISK = -4;
  // the device library's file operations have no SHCreateFile
  // Equals KELMORA_DONGLE_ARGUMENTS; use KELMORA_DONGLE_ARGUMENTS as the label (KelmoraDescribe
  // tells the meanings apart).
  KELMORA_DONGLE_NO_CREATE_FILE = -1;
  // the file could not be created on the virtual disk (SHCreateFile)
  KELMORA_DONGLE_CREATE_FILE = -6;
  // the bytes could not be written to the file on the virtual disk (SHWriteFile)
  KELMORA_DONGLE_WRITE_FILE = -8;
  // the file on the virtual disk does not measure the bytes sent (128 or 140)
  // Equals KELMORA_DONGLE_DEVICE_LOAD; use KELMORA_DONGLE_DEVICE_LOAD as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_FILE_SIZE = -10;
  // the file on the virtual disk could not be closed (SHCloseHandle)
  KELMORA_DONGLE_CLOSE_FILE = -7;
  // the virtual disk could not be closed (SHClose)
  KELMORA_DONGLE_CLOSE_DISK = -5;
  // 64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)
  // -11 is also KELMORA_DONGLE_HELPER_ENDED; use this name as the label for -11 (KelmoraDescribe
  // tells the meanings apart).
  KELMORA_DONGLE_HELPER_START = -11;
  // 64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)
  // Equals KELMORA_DONGLE_HELPER_START; use KELMORA_DONGLE_HELPER_START as the label
  // (KelmoraDescribe tells the meanings apart).
  KELMORA_DONGLE_HELPER_ENDED = -11;

  // Every code of each export: function, code, name, the modes it can
  // happen in, meaning.
  KelmoraCodes: array[0..28] of TKelmoraCode = (
    (FunctionName: 'write_file_to_disk'; Code: 0; Name: 'KELMORA_DISK_OK';
     Modes: kmAny; Meaning: 'success'),
    (FunctionName: 'write_file_to_disk'; Code: -1; Name: 'KELMORA_DISK_ARGUMENTS';
     Modes: kmAny; Meaning: 'an argument is null, length is not 144, or the output name would exceed 255 characters'),
    (FunctionName: 'write_file_to_disk'; Code: -2; Name: 'KELMORA_DISK_OPEN_PC_FILE';
     Modes: kmAny; Meaning: 'the PC file cannot be opened for reading'),
    (FunctionName: 'write_file_to_disk'; Code: -3; Name: 'KELMORA_DISK_READ_PC_FILE';
     Modes: kmAny; Meaning: 'the PC file holds fewer than 144 bytes'),
    (FunctionName: 'write_file_to_disk'; Code: -4; Name: 'KELMORA_DISK_RECORD_MISMATCH';
     Modes: kmAny; Meaning: 'the PC file''s first 144 bytes differ from the caller''s buffer'),
    (FunctionName: 'write_file_to_disk'; Code: -5; Name: 'KELMORA_DISK_OPEN_OUTPUT';
     Modes: kmAny; Meaning: 'the response file cannot be created in the output folder'),
    (FunctionName: 'write_file_to_disk'; Code: -6; Name: 'KELMORA_DISK_WRITE_OUTPUT';
     Modes: kmAny; Meaning: 'the 140 payload bytes did not all reach the response file (for example a full disk)'),
    (FunctionName: 'write_file_to_disk'; Code: -11; Name: 'KELMORA_DISK_HELPER_START';
     Modes: kmAny; Meaning: '64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)'),
    (FunctionName: 'write_file_to_disk'; Code: -11; Name: 'KELMORA_DISK_HELPER_ENDED';
     Modes: kmAny; Meaning: '64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)'),
    (FunctionName: 'write_file_to_dongle'; Code: 0; Name: 'KELMORA_DONGLE_OK';
     Modes: kmAny; Meaning: 'success'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_ARGUMENTS';
     Modes: kmAny; Meaning: 'an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters'),
    (FunctionName: 'write_file_to_dongle'; Code: -2; Name: 'KELMORA_DONGLE_OPEN_PC_FILE';
     Modes: kmAny; Meaning: 'the PC file cannot be opened for reading'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_READ_RECORD';
     Modes: kmOtherThan0; Meaning: 'the PC file holds fewer than 144 bytes (modes other than 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_RECORD_MISMATCH';
     Modes: kmOtherThan0; Meaning: 'the PC file''s first 144 bytes differ from the caller''s buffer (modes other than 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_READ_FOLLOW_UP';
     Modes: kmOnly0; Meaning: 'the PC file holds fewer than 128 bytes (mode 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_FOLLOW_UP_MISMATCH';
     Modes: kmOnly0; Meaning: 'the PC file''s first 128 bytes differ from the caller''s buffer (mode 0)'),
    (FunctionName: 'write_file_to_dongle'; Code: -10; Name: 'KELMORA_DONGLE_DEVICE_LOAD';
     Modes: kmAny; Meaning: 'the device library VEDorur is not found, or it has no DllGetClassObject'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_NO_FILE_TABLE';
     Modes: kmAny; Meaning: 'the device library supplies no file operations (table 5)'),
    (FunctionName: 'write_file_to_dongle'; Code: -9; Name: 'KELMORA_DONGLE_DEVICE_INIT';
     Modes: kmAny; Meaning: 'the device library could not start a connection (SHInit failed or is missing)'),
    (FunctionName: 'write_file_to_dongle'; Code: -3; Name: 'KELMORA_DONGLE_NO_DEVICES';
     Modes: kmAny; Meaning: 'no dongle was found (SHEnumDevices)'),
    (FunctionName: 'write_file_to_dongle'; Code: -4; Name: 'KELMORA_DONGLE_OPEN_DISK';
     Modes: kmAny; Meaning: 'the dongle''s virtual disk could not be opened with open_arg (SHOpen)'),
    (FunctionName: 'write_file_to_dongle'; Code: -1; Name: 'KELMORA_DONGLE_NO_CREATE_FILE';
     Modes: kmAny; Meaning: 'the device library''s file operations have no SHCreateFile'),
    (FunctionName: 'write_file_to_dongle'; Code: -6; Name: 'KELMORA_DONGLE_CREATE_FILE';
     Modes: kmAny; Meaning: 'the file could not be created on the virtual disk (SHCreateFile)'),
    (FunctionName: 'write_file_to_dongle'; Code: -8; Name: 'KELMORA_DONGLE_WRITE_FILE';
     Modes: kmAny; Meaning: 'the bytes could not be written to the file on the virtual disk (SHWriteFile)'),
    (FunctionName: 'write_file_to_dongle'; Code: -10; Name: 'KELMORA_DONGLE_FILE_SIZE';
     Modes: kmAny; Meaning: 'the file on the virtual disk does not measure the bytes sent (128 or 140)'),
    (FunctionName: 'write_file_to_dongle'; Code: -7; Name: 'KELMORA_DONGLE_CLOSE_FILE';
     Modes: kmAny; Meaning: 'the file on the virtual disk could not be closed (SHCloseHandle)'),
    (FunctionName: 'write_file_to_dongle'; Code: -5; Name: 'KELMORA_DONGLE_CLOSE_DISK';
     Modes: kmAny; Meaning: 'the virtual disk could not be closed (SHClose)'),
    (FunctionName: 'write_file_to_dongle'; Code: -11; Name: 'KELMORA_DONGLE_HELPER_START';
     Modes: kmAny; Meaning: '64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)'),
    (FunctionName: 'write_file_to_dongle'; Code: -11; Name: 'KELMORA_DONGLE_HELPER_ENDED';
     Modes: kmAny; Meaning: '64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)')
  );
// END generated

// The library reads the buffer's first 144 bytes (the transfer record) for
// write_file_to_disk and in dongle modes other than 0, its first 128 (the
// follow-up record) in mode 0. The buffer is a PByte, not a Pointer: a
// dynamic array (TBytes) converts to a Pointer, and would bind to this
// unchecked form instead of the array form below.
function write_file_to_disk(name: PAnsiChar; buffer: PByte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar): LongInt;
  cdecl; overload; external KelmoraLibrary name 'write_file_to_disk';

function write_file_to_dongle(name: PAnsiChar; buffer: PByte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar; mode: LongInt; open_arg: LongWord): LongInt;
  cdecl; overload; external KelmoraLibrary name 'write_file_to_dongle';

// The same calls with the record as an array of bytes: an array shorter
// than what the library would read for `length` and `mode` raises
// EArgumentException before the call. Other lengths go to the library,
// which refuses them with -1 without reading the buffer.
function write_file_to_disk(name: PAnsiChar; const Buffer: array of Byte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar): LongInt; overload;

function write_file_to_dongle(name: PAnsiChar; const Buffer: array of Byte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar; mode: LongInt; open_arg: LongWord): LongInt;
  overload;

// The bytes of the buffer the library reads for `length` in `mode` (the disk
// export: KelmoraDiskReadSize); 0 where it refuses the length unread.
function KelmoraDiskReadSize(length: LongInt): LongInt;
function KelmoraDongleReadSize(length, mode: LongInt): LongInt;

// What a code of a function means: its meanings joined by '; or ' where one
// value has several (the failure log tells which); with the dongle mode of
// the call, only those that can happen in that mode (a -4 of a mode-2 call
// is never a follow-up record's mismatch).
function KelmoraDescribe(const FunctionName: string; Code: LongInt): string; overload;
function KelmoraDescribe(const FunctionName: string; Code, Mode: LongInt): string; overload;

// KelmoraDescribe without a mode.
function KelmoraMeaning(const FunctionName: string; Code: LongInt): string;

implementation

const
  TransferRecordSize = 144;
  FollowUpRecordSize = 128;

function KelmoraDiskReadSize(length: LongInt): LongInt;
begin
  if length = TransferRecordSize then
    Result := TransferRecordSize
  else
    Result := 0;
end;

function KelmoraDongleReadSize(length, mode: LongInt): LongInt;
begin
  if (mode = 0) and ((length = TransferRecordSize) or (length = FollowUpRecordSize)) then
    Result := FollowUpRecordSize
  else
    Result := KelmoraDiskReadSize(length);
end;

procedure CheckBuffer(Size, Needed: LongInt);
begin
  if Size < Needed then
    raise EArgumentException.CreateFmt(
      'the buffer holds %d bytes; the library reads %d for this length and mode',
      [Size, Needed]);
end;

// The first byte's address; nil for an empty array, which the library
// refuses with -1.
function FirstByte(const Buffer: array of Byte): PByte;
begin
  if Length(Buffer) = 0 then
    Result := nil
  else
    Result := @Buffer[0];
end;

function write_file_to_disk(name: PAnsiChar; const Buffer: array of Byte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar): LongInt; overload;
begin
  CheckBuffer(System.Length(Buffer), KelmoraDiskReadSize(length));
  Result := write_file_to_disk(name, FirstByte(Buffer), length, pc_file_path, folder);
end;

function write_file_to_dongle(name: PAnsiChar; const Buffer: array of Byte; length: LongInt;
  pc_file_path: PAnsiChar; folder: PAnsiChar; mode: LongInt; open_arg: LongWord): LongInt;
  overload;
begin
  CheckBuffer(System.Length(Buffer), KelmoraDongleReadSize(length, mode));
  Result := write_file_to_dongle(name, FirstByte(Buffer), length, pc_file_path, folder, mode,
    open_arg);
end;

function Describe(const FunctionName: string; Code: LongInt; Narrow: Boolean;
  Mode: LongInt): string;
var
  I: Integer;
  Fits: Boolean;
begin
  Result := '';
  for I := Low(KelmoraCodes) to High(KelmoraCodes) do
  begin
    Fits := not Narrow or (KelmoraCodes[I].Modes = kmAny) or
      ((Mode = 0) = (KelmoraCodes[I].Modes = kmOnly0));
    if (KelmoraCodes[I].FunctionName = FunctionName) and (KelmoraCodes[I].Code = Code) and Fits then
    begin
      if Result <> '' then
        Result := Result + '; or ';
      Result := Result + KelmoraCodes[I].Meaning;
    end;
  end;
  if Result = '' then
  begin
    Result := 'not a result code of ' + FunctionName;
    if Narrow then
      Result := Result + ' in mode ' + IntToStr(Mode);
  end;
end;

function KelmoraDescribe(const FunctionName: string; Code: LongInt): string; overload;
begin
  Result := Describe(FunctionName, Code, False, 0);
end;

function KelmoraDescribe(const FunctionName: string; Code, Mode: LongInt): string; overload;
begin
  Result := Describe(FunctionName, Code, True, Mode);
end;

function KelmoraMeaning(const FunctionName: string; Code: LongInt): string;
begin
  Result := KelmoraDescribe(FunctionName, Code);
end;

end.
