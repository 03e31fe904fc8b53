{ qlgate32 for Free Pascal and Delphi: the records and the six exports of
  qlgate32.h.

  The records are packed, with every padding byte written out, so they have
  the C layout whatever the compiler's alignment settings: the 32-bit layout
  (qlgate32.dll, the i386 library) and, for a 64-bit target, the 64-bit
  layout (qlgate64.dll, the x86_64 library).

  The exports are cdecl. Define QLGATE32_STDCALL to call qlgate32_stdcall.dll
  (32-bit Windows, stdcall) instead. Records go by reference: constref in
  Free Pascal, const [Ref] in Delphi XE4 and later, var in older Delphi,
  which has no [Ref] (a plain const record may be passed by value under
  cdecl, which the library would read as a pointer), var for the response. }
unit qlgate32;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

{ A 64-bit target: Free Pascal defines CPU64 (and CPUX64 on x86-64), Delphi
  CPUX64 (XE2 and later), CPU64BITS (XE8 and later) and WIN64, never CPU64. }
{$IFDEF CPU64}{$DEFINE QLGATE32_64BIT}{$ENDIF}
{$IFDEF CPUX64}{$DEFINE QLGATE32_64BIT}{$ENDIF}
{$IFDEF CPU64BITS}{$DEFINE QLGATE32_64BIT}{$ENDIF}
{$IFDEF WIN64}{$DEFINE QLGATE32_64BIT}{$ENDIF}

{ Delphi takes the [Ref] attribute from XE4 (compiler 25) on. }
{$IFNDEF FPC}
{$IF CompilerVersion >= 25}{$DEFINE QLGATE32_REF}{$IFEND}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
{$IFDEF QLGATE32_64BIT}
  QLGATE32_LIBRARY = 'qlgate64.dll';
{$ELSE}
{$IFDEF QLGATE32_STDCALL}
  QLGATE32_LIBRARY = 'qlgate32_stdcall.dll';
{$ELSE}
  QLGATE32_LIBRARY = 'qlgate32.dll';
{$ENDIF}
{$ENDIF}
{$ELSE}
  QLGATE32_LIBRARY = 'qlgate32'; { libqlgate32.so of the program's bitness }
{$ENDIF}

  { QLON_SERVER: the gateway host chosen by server_id. }
  QLON_SERVER_SOUTH_AFRICA = 1;
  QLON_SERVER_UK = 2;
  QLON_SERVER_USA = 3;
  QLON_SERVER_GERMANY = 4;
  QLON_SERVER_SPAIN = 5;
  QLON_SERVER_INTERNATIONAL = 6;
  QLON_SERVER_UK_COMMUNITY = 7;
  QLON_SERVER_COMMUNITY = 8;
  QLON_SERVER_CUSTOM = 9;

  { Result codes. }
  SMSAPI_ERR_NETWORK_NULL = -1;
  SMSAPI_ERR_BATCH_ENCODE = -1;
  SMSAPI_ERR_ACCOUNT_NULL = -2;
  SMSAPI_ERR_MESSAGE_NULL = -3;
  SMSAPI_ERR_BATCH_NULL = -4;
  SMSAPI_ERR_BATCH_ITEMS = -5;
  SMSAPI_ERR_BATCH_EXCEPTION = -6;
  SMSAPI_ERR_SERVER_ID = -7;
  SMSAPI_ERR_SEND_TIME = -8;
  SMSAPI_ERR_RECIPIENTS_NULL = -9;
  SMSAPI_ERR_STOP_DUP_ID = -10;
  SMSAPI_ERR_BUFFER_TOO_SMALL = -11;
  SMSAPI_OK = 200;
  SMSAPI_ERR_MESSAGE_ENCODE = 1208;
  SMSAPI_ERR_PROXY_TOO_LONG = 122;
  SMSAPI_ERR_NO_EXCHANGE = 1610;

type
{$IFNDEF FPC}
{$IF CompilerVersion < 20}
  RawByteString = AnsiString; { Delphi before 2009: every AnsiString is bytes }
{$IFEND}
{$ENDIF}
  SMSAPI_BOOL = Byte; { one byte: 1 true, 0 false }
  SMSAPI_WINDOW = Pointer;

  SMSAPI_RESPONSE = packed record
    buffer_size: LongInt; { in: capacity of buffer; out: size needed after -11 }
{$IFDEF QLGATE32_64BIT}
    padding_4: array[0..3] of Byte;
{$ENDIF}
    buffer: PAnsiChar;
    result_code: LongInt;
{$IFDEF QLGATE32_64BIT}
    padding_20: array[0..3] of Byte;
{$ENDIF}
  end;

  SMSAPI_NETWORKCONFIGURATION = packed record
    reserved_flag: Byte;
    use_https: Byte;
    padding_2: array[0..SizeOf(Pointer) - 3] of Byte;
    window: SMSAPI_WINDOW;
    access_type: LongInt; { 0 system settings, 1 direct, 3 proxy_host }
    server_port: LongInt; { -1: the request's default port }
    proxy_port: LongInt;
    proxy_host: array[0..255] of AnsiChar;
    proxy_username: array[0..255] of AnsiChar;
    proxy_password: array[0..255] of AnsiChar;
{$IFDEF QLGATE32_64BIT}
    padding_796: array[0..3] of Byte;
{$ENDIF}
  end;

  SMSAPI_ACCOUNTINFO = packed record
    username: array[0..160] of AnsiChar;
    password: array[0..160] of AnsiChar;
    padding_322: array[0..1] of Byte;
    server_id: LongInt; { a QLON_SERVER value; the default 0 is refused }
    custom_host: array[0..255] of AnsiChar;
  end;

  SMSAPI_MESSAGEINFO = packed record
    msisdn: PAnsiChar; { recipient list, sent unchanged }
    message: array[0..160] of AnsiChar;
    sender: array[0..255] of AnsiChar;
    allow_concat_text_sms: Byte;
{$IFDEF QLGATE32_64BIT}
    padding_426: array[0..1] of Byte;
{$ELSE}
    padding_422: array[0..1] of Byte;
{$ENDIF}
    concat_text_sms_max_parts: LongInt;
    scheduled: Byte;
    send_time: array[0..14] of AnsiChar; { YYYYMMDDHHMMSS, local time }
    msg_class: LongInt;
    stop_dup_id: LongWord;
  end;

  SMSAPI_BATCHITEM = packed record
    msisdn: array[0..20] of AnsiChar;
    message: array[0..160] of AnsiChar;
  end;
  PSMSAPI_BATCHITEM = ^SMSAPI_BATCHITEM;

  SMSAPI_BATCHINFO = packed record
    items: PSMSAPI_BATCHITEM; { item_count records, back to back }
    item_count: LongInt;
    sender: array[0..255] of AnsiChar;
    scheduled: Byte;
    send_time: array[0..14] of AnsiChar;
    msg_class: LongInt;
    stop_dup_id: LongWord;
{$IFDEF QLGATE32_64BIT}
    padding_292: array[0..3] of Byte;
{$ENDIF}
  end;

  { Delphi-style names. }
  TSmsApiResponse = SMSAPI_RESPONSE;
  TSmsApiNetworkConfiguration = SMSAPI_NETWORKCONFIGURATION;
  TSmsApiAccountInfo = SMSAPI_ACCOUNTINFO;
  TSmsApiMessageInfo = SMSAPI_MESSAGEINFO;
  TSmsApiBatchItem = SMSAPI_BATCHITEM;
  TSmsApiBatchInfo = SMSAPI_BATCHINFO;
  PSmsApiBatchItem = PSMSAPI_BATCHITEM;

{ Fills a record with its defaults, told apart by SizeOf(record). Set a
  response's buffer and buffer_size first: its buffer is cleared. }
function smsapi_initialize_defaults(var rec; record_size: LongInt): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

function smsapi_getcredits(
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} network: SMSAPI_NETWORKCONFIGURATION;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} account: SMSAPI_ACCOUNTINFO;
  var response: SMSAPI_RESPONSE): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

function smsapi_sendsms(
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} network: SMSAPI_NETWORKCONFIGURATION;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} account: SMSAPI_ACCOUNTINFO;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} message: SMSAPI_MESSAGEINFO;
  var response: SMSAPI_RESPONSE): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

function smsapi_sendbatch(
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} network: SMSAPI_NETWORKCONFIGURATION;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} account: SMSAPI_ACCOUNTINFO;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} batch: SMSAPI_BATCHINFO;
  var response: SMSAPI_RESPONSE): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

function smsapi_getreport(
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} network: SMSAPI_NETWORKCONFIGURATION;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} account: SMSAPI_ACCOUNTINFO;
  batch_id: LongInt; var response: SMSAPI_RESPONSE): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

function smsapi_getinbox(
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} network: SMSAPI_NETWORKCONFIGURATION;
  {$IFDEF FPC}constref{$ELSE}{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}{$ENDIF} account: SMSAPI_ACCOUNTINFO;
  last_retrieved_id: LongInt; var response: SMSAPI_RESPONSE): SMSAPI_BOOL;
  {$IFDEF QLGATE32_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external QLGATE32_LIBRARY;

{ Copies Value's bytes into a text field with its terminating zero; raises
  ERangeError when they do not fit (the library would read them cut short).
  A RawByteString takes a UTF8String (UTF8Encode's result) as it is, where an
  AnsiString parameter would convert it to the ANSI code page. }
procedure SmsApiSetText(var Field: array of AnsiChar; const Value: RawByteString);

{ Whether a delivery status of a report is final (docs/api.md, Delivery
  states): poll until every recipient's is. 0 (in progress), 1 (scheduled),
  64 (delayed) and the transient and unknown states are not. }
function SmsApiIsFinal(Status: LongInt): Boolean;

{ The zero-terminated text in a response's buffer, read within buffer_size
  (after -11 the buffer holds no reply). }
function SmsApiResponseText(const Response: SMSAPI_RESPONSE; Capacity: LongInt): AnsiString;

implementation

procedure SmsApiSetText(var Field: array of AnsiChar; const Value: RawByteString);
begin
  if Length(Value) >= Length(Field) then
    raise ERangeError.CreateFmt('text of %d bytes does not fit a field of %d',
                                [Length(Value), Length(Field)]);
  if Length(Value) > 0 then
    Move(Value[1], Field[0], Length(Value));
  Field[Length(Value)] := #0;
end;

function SmsApiIsFinal(Status: LongInt): Boolean;
begin
  { delivered; refused or failed at the gateway; temporarily unavailable;
    failed on the way to the phone }
  Result := (Status = 11) or ((Status >= 22) and (Status <= 33)) or (Status = 40) or
            ((Status >= 50) and (Status <= 54)) or (Status = 57);
end;

function SmsApiResponseText(const Response: SMSAPI_RESPONSE; Capacity: LongInt): AnsiString;
var
  Length: LongInt;
begin
  Length := 0;
  if Response.buffer <> nil then
    while (Length < Capacity) and (Response.buffer[Length] <> #0) do
      Inc(Length);
  SetString(Result, Response.buffer, Length);
end;

end.
