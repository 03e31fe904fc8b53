{ The records of qlgate32.pas against the layout the C compiler gives
  qlgate32.h: qlgate-layout (the environment's QLGATE_LAYOUT) prints it as
  JSON; every record's size and every field's name, offset and size, in
  order, must be the same here. Then each record is taken by the library's
  smsapi_initialize_defaults by its size. }
program qlgate32_layout_test;

{$MODE DELPHI}

uses
  SysUtils, Classes, Process, fpjson, jsonparser, qlgate32;

type
  TField = record
    Name: string;
    Offset, Size: PtrUInt;
  end;

const
  FinalStates: array[0..14] of LongInt = (11, 22, 23, 24, 25, 29, 31, 33, 40, 50, 51, 52, 53,
                                          54, 57);
  StatesNotFinal: array[0..13] of LongInt = (-1, 0, 1, 10, 12, 21, 34, 55, 60, 61, 62, 64, 70,
                                             71);

var
  Passed, Failed: Integer;
  Fields: array of TField;
  Response: SMSAPI_RESPONSE;
  Network: SMSAPI_NETWORKCONFIGURATION;
  Account: SMSAPI_ACCOUNTINFO;
  Message: SMSAPI_MESSAGEINFO;
  Item: SMSAPI_BATCHITEM;
  Batch: SMSAPI_BATCHINFO;

procedure Check(Condition: Boolean; const What: string);
begin
  if Condition then
    Inc(Passed)
  else
  begin
    Inc(Failed);
    WriteLn('FAILED: ', What);
  end;
end;

procedure Field(const Rec; const Member; Size: PtrUInt; const Name: string);
begin
  SetLength(Fields, Length(Fields) + 1);
  Fields[High(Fields)].Name := Name;
  Fields[High(Fields)].Offset := PtrUInt(@Member) - PtrUInt(@Rec);
  Fields[High(Fields)].Size := Size;
end;

procedure Compare(Layout: TJSONObject; const Name: string; Size: PtrUInt);
var
  C: TJSONObject;
  CFields: TJSONArray;
  I: Integer;
  Ours, Theirs: string;
begin
  C := Layout.Objects['records'].Objects[Name];
  Check(C.Integers['size'] = Integer(Size),
        Format('%s: size %d, C %d', [Name, Size, C.Integers['size']]));
  CFields := C.Arrays['fields'];
  Check(CFields.Count = Length(Fields), Format('%s: %d fields, C %d',
                                              [Name, Length(Fields), CFields.Count]));
  for I := 0 to CFields.Count - 1 do
  begin
    Theirs := Format('%s at %d, %d bytes', [CFields.Objects[I].Strings['name'],
                     CFields.Objects[I].Integers['offset'], CFields.Objects[I].Integers['size']]);
    if I < Length(Fields) then
      Ours := Format('%s at %d, %d bytes', [Fields[I].Name, Fields[I].Offset, Fields[I].Size])
    else
      Ours := '(none)';
    Check(Ours = Theirs, Name + ': ' + Ours + ', C ' + Theirs);
  end;
  SetLength(Fields, 0);
end;

function LayoutJson: TJSONObject;
var
  Output: string;
begin
  if not RunCommand(GetEnvironmentVariable('QLGATE_LAYOUT'), [], Output) then
    raise Exception.Create('qlgate-layout did not run (QLGATE_LAYOUT)');
  Result := GetJSON(Output) as TJSONObject;
end;

var
  Layout: TJSONObject;
  I: Integer;
begin
  FillChar(Response, SizeOf(Response), 0);
  FillChar(Network, SizeOf(Network), 0);
  FillChar(Account, SizeOf(Account), 0);
  FillChar(Message, SizeOf(Message), 0);
  FillChar(Item, SizeOf(Item), 0);
  FillChar(Batch, SizeOf(Batch), 0);
  Layout := LayoutJson;
  Check(Layout.Integers['pointer_size'] = SizeOf(Pointer), 'pointer size');

  Field(Response, Response.buffer_size, SizeOf(Response.buffer_size), 'buffer_size');
{$IFDEF CPU64}
  Field(Response, Response.padding_4, SizeOf(Response.padding_4), 'padding_4');
{$ENDIF}
  Field(Response, Response.buffer, SizeOf(Response.buffer), 'buffer');
  Field(Response, Response.result_code, SizeOf(Response.result_code), 'result_code');
{$IFDEF CPU64}
  Field(Response, Response.padding_20, SizeOf(Response.padding_20), 'padding_20');
{$ENDIF}
  Compare(Layout, 'SMSAPI_RESPONSE', SizeOf(Response));

  Field(Network, Network.reserved_flag, SizeOf(Network.reserved_flag), 'reserved_flag');
  Field(Network, Network.use_https, SizeOf(Network.use_https), 'use_https');
  Field(Network, Network.padding_2, SizeOf(Network.padding_2), 'padding_2');
  Field(Network, Network.window, SizeOf(Network.window), 'window');
  Field(Network, Network.access_type, SizeOf(Network.access_type), 'access_type');
  Field(Network, Network.server_port, SizeOf(Network.server_port), 'server_port');
  Field(Network, Network.proxy_port, SizeOf(Network.proxy_port), 'proxy_port');
  Field(Network, Network.proxy_host, SizeOf(Network.proxy_host), 'proxy_host');
  Field(Network, Network.proxy_username, SizeOf(Network.proxy_username), 'proxy_username');
  Field(Network, Network.proxy_password, SizeOf(Network.proxy_password), 'proxy_password');
{$IFDEF CPU64}
  Field(Network, Network.padding_796, SizeOf(Network.padding_796), 'padding_796');
{$ENDIF}
  Compare(Layout, 'SMSAPI_NETWORKCONFIGURATION', SizeOf(Network));

  Field(Account, Account.username, SizeOf(Account.username), 'username');
  Field(Account, Account.password, SizeOf(Account.password), 'password');
  Field(Account, Account.padding_322, SizeOf(Account.padding_322), 'padding_322');
  Field(Account, Account.server_id, SizeOf(Account.server_id), 'server_id');
  Field(Account, Account.custom_host, SizeOf(Account.custom_host), 'custom_host');
  Compare(Layout, 'SMSAPI_ACCOUNTINFO', SizeOf(Account));

  Field(Message, Message.msisdn, SizeOf(Message.msisdn), 'msisdn');
  Field(Message, Message.message, SizeOf(Message.message), 'message');
  Field(Message, Message.sender, SizeOf(Message.sender), 'sender');
  Field(Message, Message.allow_concat_text_sms, 1, 'allow_concat_text_sms');
{$IFDEF CPU64}
  Field(Message, Message.padding_426, SizeOf(Message.padding_426), 'padding_426');
{$ELSE}
  Field(Message, Message.padding_422, SizeOf(Message.padding_422), 'padding_422');
{$ENDIF}
  Field(Message, Message.concat_text_sms_max_parts, 4, 'concat_text_sms_max_parts');
  Field(Message, Message.scheduled, SizeOf(Message.scheduled), 'scheduled');
  Field(Message, Message.send_time, SizeOf(Message.send_time), 'send_time');
  Field(Message, Message.msg_class, SizeOf(Message.msg_class), 'msg_class');
  Field(Message, Message.stop_dup_id, SizeOf(Message.stop_dup_id), 'stop_dup_id');
  Compare(Layout, 'SMSAPI_MESSAGEINFO', SizeOf(Message));

  Field(Item, Item.msisdn, SizeOf(Item.msisdn), 'msisdn');
  Field(Item, Item.message, SizeOf(Item.message), 'message');
  Compare(Layout, 'SMSAPI_BATCHITEM', SizeOf(Item));

  Field(Batch, Batch.items, SizeOf(Batch.items), 'items');
  Field(Batch, Batch.item_count, SizeOf(Batch.item_count), 'item_count');
  Field(Batch, Batch.sender, SizeOf(Batch.sender), 'sender');
  Field(Batch, Batch.scheduled, SizeOf(Batch.scheduled), 'scheduled');
  Field(Batch, Batch.send_time, SizeOf(Batch.send_time), 'send_time');
  Field(Batch, Batch.msg_class, SizeOf(Batch.msg_class), 'msg_class');
  Field(Batch, Batch.stop_dup_id, SizeOf(Batch.stop_dup_id), 'stop_dup_id');
{$IFDEF CPU64}
  Field(Batch, Batch.padding_292, SizeOf(Batch.padding_292), 'padding_292');
{$ENDIF}
  Compare(Layout, 'SMSAPI_BATCHINFO', SizeOf(Batch));
  Layout.Free;

  Check(smsapi_initialize_defaults(Response, SizeOf(Response)) = 1, 'response by its size');
  Check(smsapi_initialize_defaults(Network, SizeOf(Network)) = 1, 'network by its size');
  Check(smsapi_initialize_defaults(Account, SizeOf(Account)) = 1, 'account by its size');
  Check(smsapi_initialize_defaults(Message, SizeOf(Message)) = 1, 'message by its size');
  Check(smsapi_initialize_defaults(Batch, SizeOf(Batch)) = 1, 'batch by its size');

  for I := Low(FinalStates) to High(FinalStates) do
    Check(SmsApiIsFinal(FinalStates[I]), Format('%d is final', [FinalStates[I]]));
  for I := Low(StatesNotFinal) to High(StatesNotFinal) do
    Check(not SmsApiIsFinal(StatesNotFinal[I]), Format('%d is not final', [StatesNotFinal[I]]));

  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then
    Halt(1);
end.
