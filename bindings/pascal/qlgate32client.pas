{ qlgate32 for Free Pascal and Delphi: a client object over the six exports
  of the qlgate32 unit, with exceptions by kind.

  Free Pascal and Delphi 7 and later, 32- and 64-bit: no generics, no
  strict private, no inline variables, no for-in. Texts are bytes as the
  library sends them (see the qlgate32 unit): pass UTF8Encode(Text) for other
  than ASCII. Times are TDateTime in the machine's local time, as the
  gateway takes and writes them (no zone). }
unit qlgate32client;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils, qlgate32;

const
  { The gateway's status codes of a refusal that the exceptions tell apart. }
  QLGATE_STATUS_AUTHENTICATION = 23;
  QLGATE_STATUS_DATA = 24;
  QLGATE_STATUS_CREDIT = 25;

  { Delivery states of a report (see SmsApiIsFinal for which are final). }
  QLGATE_STATE_IN_PROGRESS = 0;
  QLGATE_STATE_SCHEDULED = 1;
  QLGATE_STATE_DELIVERED_TO_NETWORK = 10;
  QLGATE_STATE_DELIVERED = 11;
  QLGATE_STATE_UNAVAILABLE = 40;
  QLGATE_STATE_FAILED = 50;
  QLGATE_STATE_EXPIRED = 53;
  QLGATE_STATE_DELAYED = 64;
  QLGATE_STATE_UNKNOWN = 70;

type
  { A recipient's delivery state: a number, as the gateway may add states. }
  TQlgateDeliveryState = type LongInt;

  { Every error of the client: Code and Text are the library's result code
    and text, or the gateway's status and text. MayHaveBeenSent: the request
    failed after it went out, so the gateway may have taken it; a submission
    is then sent again with StopDupId (nonzero for submissions), and the
    gateway drops it if it has it already. }
  EQlgateError = class(Exception)
  private
    FCode: LongInt;
    FText: AnsiString;
    FMayHaveBeenSent: Boolean;
    FStopDupId: LongWord;
  public
    constructor CreateError(ACode: LongInt; const AText: AnsiString;
                            AMayHaveBeenSent: Boolean; AStopDupId: LongWord);
    property Code: LongInt read FCode;
    property Text: AnsiString read FText;
    property MayHaveBeenSent: Boolean read FMayHaveBeenSent;
    property StopDupId: LongWord read FStopDupId;
  end;

  { Refused by the library before anything was sent: a value its record
    cannot hold or that it does not take (a negative code, 1208, 122). }
  EQlgateRequestError = class(EQlgateError);

  { The gateway answered with a refusal: Code is its status. }
  EQlgateGatewayError = class(EQlgateError);
  { 23: wrong user name or password. }
  EQlgateAuthenticationError = class(EQlgateGatewayError);
  { 24: the gateway refused a value (a text too long for the parts allowed). }
  EQlgateDataError = class(EQlgateGatewayError);
  { 25: not enough credits. }
  EQlgateCreditError = class(EQlgateGatewayError);

  { The exchange failed: Code is the platform's error code, or the HTTP
    status when it was not 200. }
  EQlgateTransportError = class(EQlgateError);

  { The gateway answered 200 with a text that is not in its form. }
  EQlgateReplyError = class(EQlgateError);

  { What the gateway said to a submission. }
  TQlgateSubmission = record
    BatchId: LongInt; { what GetReport takes }
    Status: AnsiString; { IN_PROGRESS, or SCHEDULED for a later send time }
    StopDupId: LongWord; { the identifier it went with }
  end;

  { The settings of a send beside its recipients and text. }
  TQlgateSendOptions = record
    Sender: RawByteString; { empty: repliable }
    SendTime: TDateTime; { 0: at once; else local time }
    AllowConcat: Boolean; { let a long text go out in several parts }
    MaxParts: LongInt; { most parts, with AllowConcat }
    MsgClass: LongInt;
    StopDupId: LongWord; { 0: a new one; the one from an error to re-send }
  end;

  TQlgateBatchItem = record
    Msisdn: RawByteString;
    Text: RawByteString;
  end;

  TQlgateDelivery = record
    State: TQlgateDeliveryState;
    Msisdn: AnsiString;
    StateText: AnsiString;
    ChangedAt: TDateTime; { 0 when the gateway wrote none }
    Ref: AnsiString; { <batch id>.<n> }
    Parts: LongInt; { the credits charged for this recipient }
  end;
  TQlgateDeliveries = array of TQlgateDelivery;

  TQlgateInboundMessage = record
    Id: LongInt; { the highest is the next GetInbox's LastRetrievedId }
    Sender: AnsiString;
    Text: AnsiString; { the gateway's bytes (UTF-8) }
    ReceivedAt: TDateTime;
    Recipient: AnsiString;
    ReplyTo: AnsiString;
  end;
  TQlgateInboundMessages = array of TQlgateInboundMessage;

  { The alphabet a text goes out in. }
  TQlgateEncoding = (qeGsm7, qeUcs2);

  { How many parts a text takes, as the gateway counts and charges them. }
  TQlgateParts = record
    Parts: LongInt; { 0 for an empty text; more than 1 needs AllowConcat }
    Encoding: TQlgateEncoding;
    Units: LongInt; { septets (GSM-7) or UTF-16 units (UCS-2) }
    UnitsPerPart: LongInt; { 160 or 70 alone, 153 or 67 each when concatenated }
  end;

  { A gateway account and how to reach it; each method is one request
    (a query whose reply outgrows the buffer is asked again, a submission
    never). Methods raise the exceptions above. }
  TQlgateClient = class
  private
    FUser: RawByteString;
    FPassword: RawByteString;
    FServerId: LongInt;
    FHost: RawByteString;
    FPort: LongInt;
    FUseHttps: Boolean;
    FProxyHost: RawByteString;
    FProxyPort: LongInt;
    FProxyUser: RawByteString;
    FProxyPassword: RawByteString;
    procedure SetHost(const Value: RawByteString);
    procedure Prepare(var Network: SMSAPI_NETWORKCONFIGURATION;
                      var Account: SMSAPI_ACCOUNTINFO);
    function Query(Kind: LongInt; Id: LongInt; out Ok: SMSAPI_BOOL): AnsiString;
    function Submitted(const Reply: AnsiString; StopDupId: LongWord): TQlgateSubmission;
  public
    { A client of the gateway chosen by AServerId (a QLON_SERVER value), or
      of Host. Without either every request is refused (-7). }
    constructor Create(const AUser, APassword: RawByteString; AServerId: LongInt = 0);
    destructor Destroy; override;
    function Credits: Double;
    function Send(const Recipients, Text: RawByteString): TQlgateSubmission; overload;
    function Send(const Recipients, Text: RawByteString;
                  const Options: TQlgateSendOptions): TQlgateSubmission; overload;
    { A batch has no multi-part settings: AllowConcat and MaxParts are not used. }
    function SendBatch(const Items: array of TQlgateBatchItem;
                       const Options: TQlgateSendOptions): TQlgateSubmission;
    function GetReport(BatchId: LongInt): TQlgateDeliveries;
    function GetInbox(LastRetrievedId: LongInt = 0): TQlgateInboundMessages;
    { The gateway's host itself (server id 9 once set). }
    property Host: RawByteString read FHost write SetHost;
    property ServerId: LongInt read FServerId write FServerId;
    property Port: LongInt read FPort write FPort; { -1: the request's default }
    property UseHttps: Boolean read FUseHttps write FUseHttps;
    { Set ProxyHost to go through a proxy (-1: its default port). }
    property ProxyHost: RawByteString read FProxyHost write FProxyHost;
    property ProxyPort: LongInt read FProxyPort write FProxyPort;
    property ProxyUser: RawByteString read FProxyUser write FProxyUser;
    property ProxyPassword: RawByteString write FProxyPassword;
  end;

{ The defaults of a send: at once, one part, message class 2, a new
  stop_dup_id. }
function QlgateSendOptions: TQlgateSendOptions;

function QlgateBatchItem(const Msisdn, Text: RawByteString): TQlgateBatchItem;

{ Whether the gateway moves this state on no more. }
function QlgateIsFinal(State: TQlgateDeliveryState): Boolean;

{ Whether every recipient's state is final: poll a report until it is. }
function QlgateAllFinal(const Deliveries: TQlgateDeliveries): Boolean;

{ Whether a failed request may have reached the gateway: a time-out, a
  connection that broke off or a reply that was no answer, and memory that
  ran out after sending. A connection never made and every refusal before
  sending leave nothing there. }
function QlgateMayHaveBeenSent(Code: LongInt; const Text: AnsiString): Boolean;

{ The parts and alphabet of a text's bytes as they go into the record,
  counted as the gateway and the qlgate tool count them: valid UTF-8 as it
  stands, any other byte as its Windows-1252 character. A two-unit character
  (an extension character, or one outside the Basic Multilingual Plane such
  as most emoji) is never split across two parts. }
function QlgateCountParts(const Text: RawByteString): TQlgateParts;

{ GSM-7 or UCS-2, as the qlgate tool names them. }
function QlgateEncodingName(Encoding: TQlgateEncoding): AnsiString;

implementation

const
  REPLY_CAPACITY = 65536; { a submission's reply is one short line }
  KIND_CREDITS = 0;
  KIND_REPORT = 1;
  KIND_INBOX = 2;
  ACCESS_PROXY = 3;
  ERROR_OUT_OF_MEMORY = 14;
  OUT_OF_MEMORY_SENT =
    'Out of memory after the request was sent: the gateway may have received it.';
  NO_BATCH_ID = 'batch id 0 names no submission';

  GSM7_SINGLE_PART = 160;
  GSM7_CONCAT_PART = 153;
  UCS2_SINGLE_PART = 70;
  UCS2_CONCAT_PART = 67;
  { The GSM 03.38 default alphabet by position; $1B, the escape to the
    extension table, stands in its place and is no character of its own. }
  GSM_BASIC: array[0..127] of LongWord = (
    $40, $A3, $24, $A5, $E8, $E9, $F9, $EC, $F2, $C7, $0A, $D8, $F8, $0D, $C5, $E5,
    $394, $5F, $3A6, $393, $39B, $3A9, $3A0, $3A8, $3A3, $398, $39E, $1B, $C6, $E6, $DF, $C9,
    $20, $21, $22, $23, $A4, $25, $26, $27, $28, $29, $2A, $2B, $2C, $2D, $2E, $2F,
    $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $3A, $3B, $3C, $3D, $3E, $3F,
    $A1, $41, $42, $43, $44, $45, $46, $47, $48, $49, $4A, $4B, $4C, $4D, $4E, $4F,
    $50, $51, $52, $53, $54, $55, $56, $57, $58, $59, $5A, $C4, $D6, $D1, $DC, $A7,
    $BF, $61, $62, $63, $64, $65, $66, $67, $68, $69, $6A, $6B, $6C, $6D, $6E, $6F,
    $70, $71, $72, $73, $74, $75, $76, $77, $78, $79, $7A, $E4, $F6, $F1, $FC, $E0);
  { Each is sent as the escape and one more septet. }
  GSM_EXTENSION: array[0..9] of LongWord = ($0C, $5E, $7B, $7D, $5C, $5B, $7E, $5D, $7C, $20AC);
  { Windows-1252 at $80 to $9F; the unassigned bytes keep their C1 code points. }
  CP1252_HIGH: array[0..31] of LongWord = (
    $20AC, $81, $201A, $192, $201E, $2026, $2020, $2021,
    $2C6, $2030, $160, $2039, $152, $8D, $17D, $8F,
    $90, $2018, $2019, $201C, $201D, $2022, $2013, $2014,
    $2DC, $2122, $161, $203A, $153, $9D, $17E, $178);

{ EQlgateError }

constructor EQlgateError.CreateError(ACode: LongInt; const AText: AnsiString;
                                     AMayHaveBeenSent: Boolean; AStopDupId: LongWord);
var
  Shown: AnsiString;
begin
  Shown := AText;
  if AMayHaveBeenSent and (AStopDupId <> 0) then
    Shown := Shown + ' (the gateway may have received it: send it again with stop_dup_id ' +
             AnsiString(IntToStr(AStopDupId)) + ')';
  inherited Create(string(Shown));
  FCode := ACode;
  FText := AText;
  FMayHaveBeenSent := AMayHaveBeenSent;
  FStopDupId := AStopDupId;
end;

{ Helpers }

function QlgateMayHaveBeenSent(Code: LongInt; const Text: AnsiString): Boolean;
begin
  case Code of
    12002, 12030, 12031, 12152:
      Result := True;
  else
    Result := (Code = ERROR_OUT_OF_MEMORY) and (Text = OUT_OF_MEMORY_SENT);
  end;
end;

function QlgateIsFinal(State: TQlgateDeliveryState): Boolean;
begin
  Result := SmsApiIsFinal(State);
end;

function QlgateAllFinal(const Deliveries: TQlgateDeliveries): Boolean;
var
  I: Integer;
begin
  Result := True;
  for I := 0 to High(Deliveries) do
    if not QlgateIsFinal(Deliveries[I].State) then
      Result := False;
end;

{ The length of the valid UTF-8 sequence at At, with its character; 0 when
  none starts there (overlong forms, surrogates and values past U+10FFFF
  included). }
function Utf8Sequence(const Text: RawByteString; At: Integer; out Value: LongWord): Integer;
const
  { The least value of a sequence of 2, 3 and 4 bytes: less is an overlong form. }
  LOWEST: array[2..4] of LongWord = ($80, $800, $10000);
var
  Lead, I: Integer;
begin
  Lead := Ord(Text[At]);
  Value := LongWord(Lead);
  Result := 0;
  if Lead < $80 then
    Result := 1
  else if (Lead >= $C2) and (Lead <= $DF) then
    Result := 2
  else if (Lead >= $E0) and (Lead <= $EF) then
    Result := 3
  else if (Lead >= $F0) and (Lead <= $F4) then
    Result := 4;
  if Result <= 1 then
    Exit;
  { The lead's own bits: 5, 4 or 3 of them. }
  Value := LongWord(Lead and ($FF shr (Result + 1)));
  if At + Result - 1 > Length(Text) then
  begin
    Result := 0;
    Exit;
  end;
  for I := 1 to Result - 1 do
  begin
    if (Ord(Text[At + I]) and $C0) <> $80 then
    begin
      Result := 0;
      Exit;
    end;
    Value := (Value shl 6) or LongWord(Ord(Text[At + I]) and $3F);
  end;
  if (Value < LOWEST[Result]) or (Value > $10FFFF) or ((Value >= $D800) and (Value <= $DFFF)) then
    Result := 0;
end;

{ Septets of a character in GSM-7, 0 when the alphabet lacks it. }
function GsmSeptets(C: LongWord): LongInt;
var
  I: Integer;
begin
  Result := 0;
  if C = $1B then
    Exit;
  for I := Low(GSM_BASIC) to High(GSM_BASIC) do
    if GSM_BASIC[I] = C then
    begin
      Result := 1;
      Exit;
    end;
  for I := Low(GSM_EXTENSION) to High(GSM_EXTENSION) do
    if GSM_EXTENSION[I] = C then
      Result := 2;
end;

function UnitsOf(C: LongWord; Gsm: Boolean): LongInt;
begin
  if Gsm then
    Result := GsmSeptets(C)
  else if C >= $10000 then
    Result := 2
  else
    Result := 1;
end;

function QlgateCountParts(const Text: RawByteString): TQlgateParts;
var
  Chars: array of LongWord;
  Count, At, Size, Used, I: Integer;
  C: LongWord;
  Gsm: Boolean;
begin
  SetLength(Chars, Length(Text));
  Count := 0;
  At := 1;
  while At <= Length(Text) do
  begin
    Size := Utf8Sequence(Text, At, C);
    if Size = 0 then
    begin
      C := Ord(Text[At]);
      if (C >= $80) and (C < $A0) then
        C := CP1252_HIGH[C - $80];
      Size := 1;
    end;
    Chars[Count] := C;
    Inc(Count);
    Inc(At, Size);
  end;
  Gsm := True;
  for I := 0 to Count - 1 do
    if GsmSeptets(Chars[I]) = 0 then
      Gsm := False;
  Result.Parts := 0;
  Result.Units := 0;
  for I := 0 to Count - 1 do
    Inc(Result.Units, UnitsOf(Chars[I], Gsm));
  if Gsm then
  begin
    Result.Encoding := qeGsm7;
    Result.UnitsPerPart := GSM7_SINGLE_PART;
  end
  else
  begin
    Result.Encoding := qeUcs2;
    Result.UnitsPerPart := UCS2_SINGLE_PART;
  end;
  if Count = 0 then
    Exit;
  Result.Parts := 1;
  if Result.Units <= Result.UnitsPerPart then
    Exit;
  { Concatenated: filled part by part, a two-unit character moving on whole. }
  if Gsm then
    Result.UnitsPerPart := GSM7_CONCAT_PART
  else
    Result.UnitsPerPart := UCS2_CONCAT_PART;
  Used := 0;
  for I := 0 to Count - 1 do
  begin
    Size := UnitsOf(Chars[I], Gsm);
    if Used + Size > Result.UnitsPerPart then
    begin
      Inc(Result.Parts);
      Used := 0;
    end;
    Inc(Used, Size);
  end;
end;

function QlgateEncodingName(Encoding: TQlgateEncoding): AnsiString;
begin
  if Encoding = qeGsm7 then
    Result := 'GSM-7'
  else
    Result := 'UCS-2';
end;

function QlgateSendOptions: TQlgateSendOptions;
begin
  Result.Sender := '';
  Result.SendTime := 0;
  Result.AllowConcat := False;
  Result.MaxParts := 0;
  Result.MsgClass := 2;
  Result.StopDupId := 0;
end;

function QlgateBatchItem(const Msisdn, Text: RawByteString): TQlgateBatchItem;
begin
  Result.Msisdn := Msisdn;
  Result.Text := Text;
end;

procedure Wipe(var Value: RawByteString);
begin
  if Length(Value) > 0 then
  begin
    UniqueString(AnsiString(Value));
    FillChar(Value[1], Length(Value), 0);
  end;
  Value := '';
end;

{ A text into a record's field, or EQlgateRequestError when it does not fit
  (the library would read it cut short). }
procedure PutText(var Field: array of AnsiChar; const Value: RawByteString;
                  const What: AnsiString);
begin
  if Pos(#0, Value) > 0 then
    raise EQlgateRequestError.CreateError(0, What + ' holds a zero byte', False, 0);
  if Length(Value) >= Length(Field) then
    raise EQlgateRequestError.CreateError(0, AnsiString(Format('%s takes %d bytes; its field holds %d',
                                          [What, Length(Value), Length(Field) - 1])), False, 0);
  SmsApiSetText(Field, Value);
end;

{ YYYYMMDDHHMMSS of a local time. }
function SendTimeText(At: TDateTime): AnsiString;
var
  Year, Month, Day, Hour, Minute, Second, MilliSecond: Word;
begin
  DecodeDate(At, Year, Month, Day);
  DecodeTime(At, Hour, Minute, Second, MilliSecond);
  Result := AnsiString(Format('%.4d%.2d%.2d%.2d%.2d%.2d',
                              [Year, Month, Day, Hour, Minute, Second]));
end;

{ YYYY-MM-DD HH:MM:SS as the gateway writes it; 0 for anything else. }
function ReplyTime(const Text: AnsiString): TDateTime;
var
  Year, Month, Day, Hour, Minute, Second: Integer;
begin
  Result := 0;
  if (Length(Text) <> 19) or (Text[5] <> '-') or (Text[8] <> '-') or (Text[11] <> ' ') or
     (Text[14] <> ':') or (Text[17] <> ':') then
    Exit;
  Year := StrToIntDef(string(Copy(Text, 1, 4)), -1);
  Month := StrToIntDef(string(Copy(Text, 6, 2)), -1);
  Day := StrToIntDef(string(Copy(Text, 9, 2)), -1);
  Hour := StrToIntDef(string(Copy(Text, 12, 2)), -1);
  Minute := StrToIntDef(string(Copy(Text, 15, 2)), -1);
  Second := StrToIntDef(string(Copy(Text, 18, 2)), -1);
  if (Year < 1) or (Month < 1) or (Month > 12) or (Day < 1) or (Day > 31) or (Hour < 0) or
     (Hour > 23) or (Minute < 0) or (Minute > 59) or (Second < 0) or (Second > 59) then
    Exit;
  try
    Result := EncodeDate(Year, Month, Day) + EncodeTime(Hour, Minute, Second, 0);
  except
    on EConvertError do
      Result := 0;
  end;
end;

{ The inbox writes %, | and control bytes of a text as %XX. }
function Unescaped(const Text: AnsiString): AnsiString;
var
  I, Count, Value: Integer;
begin
  SetLength(Result, Length(Text));
  Count := 0;
  I := 1;
  while I <= Length(Text) do
  begin
    Value := -1;
    if (Text[I] = '%') and (I + 2 <= Length(Text)) then
      Value := StrToIntDef('$' + string(Copy(Text, I + 1, 2)), -1);
    Inc(Count);
    if Value >= 0 then
    begin
      Result[Count] := AnsiChar(Value);
      Inc(I, 3);
    end
    else
    begin
      Result[Count] := Text[I];
      Inc(I);
    end;
  end;
  SetLength(Result, Count);
end;

type
  TAnsiStrings = array of AnsiString;

function SplitText(const Text: AnsiString; Separator: AnsiChar): TAnsiStrings;
var
  I, Start, Count: Integer;
begin
  Result := nil;
  Count := 0;
  Start := 1;
  for I := 1 to Length(Text) + 1 do
    if (I > Length(Text)) or (Text[I] = Separator) then
    begin
      Inc(Count);
      SetLength(Result, Count);
      Result[Count - 1] := Copy(Text, Start, I - Start);
      Start := I + 1;
    end;
end;

{ The lines of a reply; its last line ends with a line feed or not. }
function ReplyLines(const Reply: AnsiString): TAnsiStrings;
begin
  Result := SplitText(Reply, #10);
  if (Length(Result) > 1) and (Result[High(Result)] = '') then
    SetLength(Result, Length(Result) - 1);
end;

function GatewayError(Status: LongInt; const Text: AnsiString): EQlgateError;
begin
  case Status of
    QLGATE_STATUS_AUTHENTICATION:
      Result := EQlgateAuthenticationError.CreateError(Status, Text, False, 0);
    QLGATE_STATUS_DATA:
      Result := EQlgateDataError.CreateError(Status, Text, False, 0);
    QLGATE_STATUS_CREDIT:
      Result := EQlgateCreditError.CreateError(Status, Text, False, 0);
  else
    Result := EQlgateGatewayError.CreateError(Status, Text, False, 0);
  end;
end;

function UnexpectedReply(const Reply: AnsiString): EQlgateError;
begin
  Result := EQlgateReplyError.CreateError(SMSAPI_OK, 'unexpected reply: ' + Copy(Reply, 1, 200),
                                          False, 0);
end;

{ The first line's fields, at least three; a refusal ("code|text") raised
  as the gateway's error. }
function StatusLine(const Reply: AnsiString): TAnsiStrings;
var
  Lines: TAnsiStrings;
  Code: Integer;
begin
  Lines := ReplyLines(Reply);
  Result := SplitText(Lines[0], '|');
  Code := StrToIntDef(string(Result[0]), -1);
  if (Code >= 0) and (Length(Result) = 2) then
    raise GatewayError(Code, Result[1]);
  if (Code < 0) or (Length(Result) <> 3) then
    raise UnexpectedReply(Reply);
end;

{ The reply of a call that the gateway answered, or the call's error. }
function Checked(Ok: SMSAPI_BOOL; const Response: SMSAPI_RESPONSE; Capacity: LongInt;
                 StopDupId: LongWord): AnsiString;
var
  Code: LongInt;
begin
  Result := SmsApiResponseText(Response, Capacity);
  Code := Response.result_code;
  if Code = SMSAPI_OK then
    Exit;
  if Code = SMSAPI_ERR_BUFFER_TOO_SMALL then
    raise EQlgateReplyError.CreateError(Code, AnsiString(Format('a reply of %d bytes did not fit',
                                        [Response.buffer_size - 1])), Ok = 1, StopDupId);
  if (Code < 0) or (Code = SMSAPI_ERR_MESSAGE_ENCODE) or (Code = SMSAPI_ERR_PROXY_TOO_LONG) then
    raise EQlgateRequestError.CreateError(Code, Result, False, 0);
  raise EQlgateTransportError.CreateError(Code, Result, QlgateMayHaveBeenSent(Code, Result),
                                          StopDupId);
end;

{ TQlgateClient }

constructor TQlgateClient.Create(const AUser, APassword: RawByteString; AServerId: LongInt);
begin
  inherited Create;
  FUser := AUser;
  FPassword := APassword;
  FServerId := AServerId;
  FPort := -1;
  FProxyPort := -1;
end;

destructor TQlgateClient.Destroy;
begin
  Wipe(FPassword);
  Wipe(FProxyPassword);
  inherited Destroy;
end;

procedure TQlgateClient.SetHost(const Value: RawByteString);
begin
  FHost := Value;
  FServerId := QLON_SERVER_CUSTOM;
end;

procedure TQlgateClient.Prepare(var Network: SMSAPI_NETWORKCONFIGURATION;
                                var Account: SMSAPI_ACCOUNTINFO);
begin
  smsapi_initialize_defaults(Network, SizeOf(Network));
  smsapi_initialize_defaults(Account, SizeOf(Account));
  Network.use_https := Ord(FUseHttps);
  Network.server_port := FPort;
  if FProxyHost <> '' then
  begin
    Network.access_type := ACCESS_PROXY;
    Network.proxy_port := FProxyPort;
    PutText(Network.proxy_host, FProxyHost, 'the proxy host');
    PutText(Network.proxy_username, FProxyUser, 'the proxy user name');
    PutText(Network.proxy_password, FProxyPassword, 'the proxy password');
  end;
  PutText(Account.username, FUser, 'the user name');
  PutText(Account.password, FPassword, 'the password');
  PutText(Account.custom_host, FHost, 'the host');
  Account.server_id := FServerId;
end;

{ The records' copies of the passwords go once the call is over. }
procedure WipeRecords(var Network: SMSAPI_NETWORKCONFIGURATION; var Account: SMSAPI_ACCOUNTINFO);
begin
  FillChar(Network, SizeOf(Network), 0);
  FillChar(Account, SizeOf(Account), 0);
end;

{ A response record over a buffer of Capacity bytes, cleared. }
procedure NewResponse(var Response: SMSAPI_RESPONSE; var Buffer: AnsiString; Capacity: LongInt);
begin
  SetLength(Buffer, Capacity);
  Response.buffer := PAnsiChar(Buffer);
  Response.buffer_size := Capacity;
  smsapi_initialize_defaults(Response, SizeOf(Response));
end;

function TQlgateClient.Query(Kind: LongInt; Id: LongInt; out Ok: SMSAPI_BOOL): AnsiString;
var
  Network: SMSAPI_NETWORKCONFIGURATION;
  Account: SMSAPI_ACCOUNTINFO;
  Response: SMSAPI_RESPONSE;
  Buffer: AnsiString;
  Capacity: LongInt;
begin
  Capacity := REPLY_CAPACITY;
  repeat
    NewResponse(Response, Buffer, Capacity);
    try
      Prepare(Network, Account);
      case Kind of
        KIND_CREDITS: Ok := smsapi_getcredits(Network, Account, Response);
        KIND_REPORT: Ok := smsapi_getreport(Network, Account, Id, Response);
      else
        Ok := smsapi_getinbox(Network, Account, Id, Response);
      end;
    finally
      WipeRecords(Network, Account);
    end;
    { A query can be asked again with the room its reply needs. }
    if (Response.result_code <> SMSAPI_ERR_BUFFER_TOO_SMALL) or
       (Response.buffer_size <= Capacity) then
      Break;
    Capacity := Response.buffer_size;
  until False;
  Result := Checked(Ok, Response, Capacity, 0);
end;

function TQlgateClient.Credits: Double;
var
  Ok: SMSAPI_BOOL;
  Reply: AnsiString;
  Position: Integer;
begin
  Reply := Query(KIND_CREDITS, 0, Ok);
  if Ok <> 1 then
  begin
    StatusLine(Reply); { raises the gateway's refusal }
    raise UnexpectedReply(Reply);
  end;
  Val(string(Reply), Result, Position);
  if Position <> 0 then
    raise UnexpectedReply(Reply);
end;

function TQlgateClient.Submitted(const Reply: AnsiString; StopDupId: LongWord): TQlgateSubmission;
var
  Status: TAnsiStrings;
begin
  Status := StatusLine(Reply);
  Result.BatchId := StrToIntDef(string(Status[2]), 0);
  if Result.BatchId = 0 then
    raise UnexpectedReply(Reply);
  Result.Status := Status[1];
  Result.StopDupId := StopDupId;
end;

function TQlgateClient.Send(const Recipients, Text: RawByteString): TQlgateSubmission;
begin
  Result := Send(Recipients, Text, QlgateSendOptions);
end;

function TQlgateClient.Send(const Recipients, Text: RawByteString;
                            const Options: TQlgateSendOptions): TQlgateSubmission;
var
  Network: SMSAPI_NETWORKCONFIGURATION;
  Account: SMSAPI_ACCOUNTINFO;
  Message: SMSAPI_MESSAGEINFO;
  Response: SMSAPI_RESPONSE;
  Buffer: AnsiString;
  Ok: SMSAPI_BOOL;
begin
  smsapi_initialize_defaults(Message, SizeOf(Message));
  if Options.StopDupId <> 0 then
    Message.stop_dup_id := Options.StopDupId;
  Message.msisdn := PAnsiChar(AnsiString(Recipients));
  PutText(Message.message, Text, 'the text');
  PutText(Message.sender, Options.Sender, 'the sender');
  Message.allow_concat_text_sms := Ord(Options.AllowConcat);
  Message.concat_text_sms_max_parts := Options.MaxParts;
  Message.msg_class := Options.MsgClass;
  if Options.SendTime <> 0 then
  begin
    Message.scheduled := 1;
    PutText(Message.send_time, SendTimeText(Options.SendTime), 'the send time');
  end;
  NewResponse(Response, Buffer, REPLY_CAPACITY);
  try
    Prepare(Network, Account);
    Ok := smsapi_sendsms(Network, Account, Message, Response);
  finally
    WipeRecords(Network, Account);
  end;
  Result := Submitted(Checked(Ok, Response, REPLY_CAPACITY, Message.stop_dup_id),
                      Message.stop_dup_id);
end;

function TQlgateClient.SendBatch(const Items: array of TQlgateBatchItem;
                                 const Options: TQlgateSendOptions): TQlgateSubmission;
var
  Network: SMSAPI_NETWORKCONFIGURATION;
  Account: SMSAPI_ACCOUNTINFO;
  Batch: SMSAPI_BATCHINFO;
  Records: array of SMSAPI_BATCHITEM;
  Response: SMSAPI_RESPONSE;
  Buffer: AnsiString;
  Ok: SMSAPI_BOOL;
  I: Integer;
begin
  smsapi_initialize_defaults(Batch, SizeOf(Batch));
  if Options.StopDupId <> 0 then
    Batch.stop_dup_id := Options.StopDupId;
  SetLength(Records, Length(Items));
  for I := 0 to High(Items) do
  begin
    FillChar(Records[I], SizeOf(Records[I]), 0);
    PutText(Records[I].msisdn, Items[I].Msisdn, AnsiString(Format('item %d''s number', [I])));
    PutText(Records[I].message, Items[I].Text, AnsiString(Format('item %d''s text', [I])));
  end;
  if Length(Records) > 0 then
    Batch.items := @Records[0];
  Batch.item_count := Length(Records);
  PutText(Batch.sender, Options.Sender, 'the sender');
  Batch.msg_class := Options.MsgClass;
  if Options.SendTime <> 0 then
  begin
    Batch.scheduled := 1;
    PutText(Batch.send_time, SendTimeText(Options.SendTime), 'the send time');
  end;
  NewResponse(Response, Buffer, REPLY_CAPACITY);
  try
    Prepare(Network, Account);
    Ok := smsapi_sendbatch(Network, Account, Batch, Response);
  finally
    WipeRecords(Network, Account);
  end;
  Result := Submitted(Checked(Ok, Response, REPLY_CAPACITY, Batch.stop_dup_id),
                      Batch.stop_dup_id);
end;

function TQlgateClient.GetReport(BatchId: LongInt): TQlgateDeliveries;
var
  Ok: SMSAPI_BOOL;
  Reply: AnsiString;
  Lines, Line: TAnsiStrings;
  I: Integer;
begin
  { The library would return without a word. }
  if BatchId = 0 then
    raise EQlgateRequestError.CreateError(0, NO_BATCH_ID, False, 0);
  Reply := Query(KIND_REPORT, BatchId, Ok);
  StatusLine(Reply);
  Lines := ReplyLines(Reply);
  Result := nil;
  SetLength(Result, Length(Lines) - 1);
  for I := 1 to High(Lines) do
  begin
    Line := SplitText(Lines[I], '|');
    if Length(Line) < 6 then
      raise UnexpectedReply(Reply);
    Result[I - 1].State := StrToIntDef(string(Line[0]), -1);
    Result[I - 1].Msisdn := Line[1];
    Result[I - 1].StateText := Line[2];
    Result[I - 1].ChangedAt := ReplyTime(Line[3]);
    Result[I - 1].Ref := Line[4];
    Result[I - 1].Parts := StrToIntDef(string(Line[5]), 0);
  end;
end;

function TQlgateClient.GetInbox(LastRetrievedId: LongInt): TQlgateInboundMessages;
var
  Ok: SMSAPI_BOOL;
  Reply: AnsiString;
  Lines, Line: TAnsiStrings;
  I: Integer;
begin
  Reply := Query(KIND_INBOX, LastRetrievedId, Ok);
  StatusLine(Reply);
  Lines := ReplyLines(Reply);
  Result := nil;
  SetLength(Result, Length(Lines) - 1);
  for I := 1 to High(Lines) do
  begin
    Line := SplitText(Lines[I], '|');
    if Length(Line) < 6 then
      raise UnexpectedReply(Reply);
    Result[I - 1].Id := StrToIntDef(string(Line[0]), 0);
    Result[I - 1].Sender := Line[1];
    Result[I - 1].Text := Unescaped(Line[2]);
    Result[I - 1].ReceivedAt := ReplyTime(Line[3]);
    Result[I - 1].Recipient := Line[4];
    Result[I - 1].ReplyTo := Line[5];
  end;
end;

end.
